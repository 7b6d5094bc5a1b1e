#pragma once

class QThread;

namespace Lumo {

// How long OpenSSL's state lives in this process. A thread frees its own
// OpenSSL state in a thread-exit destructor that runs after QThread::wait()
// has returned on it; the process's exit handlers must not tear OpenSSL down
// while such a destructor still runs, or the heap is corrupted.
class TlsLifetime final
{
public:
    TlsLifetime() = delete;

    // OpenSSL's shared state is never freed while the process runs (see the
    // source for why). Done once, as the program is loaded; code that starts
    // TLS calls it as well, which also links this in wherever TLS is spoken.
    static void keepLibraryUntilProcessEnd();

    // thread releases its OpenSSL state as the last act of its run, after
    // everything deleted later in it is gone and before a wait on it
    // returns. Connect it after every other handler of thread's finished.
    static void releaseWhenFinished(QThread *thread);
};

} // namespace Lumo
