#include "hostlookup.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>

namespace Lumo {

// Shared by the caller and the lookup's thread, which keeps it alive as long
// as it runs. receiver is cleared under the lock when the lookup is
// cancelled, so the thread never posts to an object that is gone.
struct HostLookup::Record
{
    std::mutex mutex;
    QObject *receiver = nullptr;
    Done done; // touched in the receiver's thread only
};

HostLookup::~HostLookup()
{
    cancel();
}

void HostLookup::start(const QString &host, QObject *receiver, Done done)
{
    cancel();
    auto record = std::make_shared<Record>();
    record->receiver = receiver;
    record->done = std::move(done);
    current = record;
    const auto deliver = [record](const QStringList &addresses) {
        const std::lock_guard<std::mutex> lock(record->mutex);
        if (!record->receiver)
            return;
        QMetaObject::invokeMethod(
                record->receiver,
                [record, addresses] {
                    // Cancelled after the result was posted: the record's
                    // callback is gone then.
                    if (const Done done = std::exchange(record->done, Done()))
                        done(addresses);
                },
                Qt::QueuedConnection);
    };
    try {
        std::thread([deliver, host] { deliver(resolve(host)); }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: as a name that does not resolve.
        deliver({});
    }
}

void HostLookup::cancel()
{
    if (!current)
        return;
    {
        const std::lock_guard<std::mutex> lock(current->mutex);
        current->receiver = nullptr;
    }
    current->done = Done();
    current.reset();
}

QStringList HostLookup::resolve(const QString &host)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (host.isEmpty() || getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0)
        return {};
    QStringList addresses;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        char text[NI_MAXHOST] = {};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                        NI_NUMERICHOST)
            != 0)
            continue;
        const QString address = QString::fromLatin1(text);
        if (!addresses.contains(address))
            addresses.append(address);
    }
    freeaddrinfo(found);
    return addresses;
}

} // namespace Lumo
