#pragma once

#include <cstring>
#include <initializer_list>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace LumoTest {

// Root reads and writes any file whatever its mode, by the capabilities that
// override file modes. This thread goes without them while this lives, so
// that the modes hold for it as for any other user; a thread it starts
// meanwhile begins without them as well. A thread's capabilities are its
// own, and they stay permitted, so they come back at the end.
class FileModesHold final
{
public:
    FileModesHold()
    {
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct fewer[2];
        std::memcpy(fewer, saved, sizeof fewer);
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            fewer[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        dropped = syscall(SYS_capset, &header, fewer) == 0;
    }
    ~FileModesHold()
    {
        if (dropped)
            syscall(SYS_capset, &header, saved);
    }
    FileModesHold(const FileModesHold &) = delete;
    FileModesHold &operator=(const FileModesHold &) = delete;

    bool dropped = false;

private:
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2] {};
};

} // namespace LumoTest
