#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QObject;

namespace Lumo {

// Looks a host name up without blocking the caller's thread. The system's
// resolver blocks for as long as the name servers take, which may be many
// seconds, and cannot be cut short; so each lookup runs in a thread of its
// own that nobody waits for. When a lookup is cancelled, or its receiver is
// gone, its thread ends on its own once the resolver returns, touching
// nothing but the lookup's own shared record; so a hanging lookup holds up
// neither its receiver nor the end of the program.
class HostLookup final
{
public:
    // The numeric addresses of the name, in the resolver's order, without
    // repeats; empty when the name does not resolve.
    using Done = std::function<void(const QStringList &addresses)>;

    HostLookup() = default;
    ~HostLookup();
    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

    // Starts a lookup of host and cancels the one before. done runs in the
    // thread of receiver, from its event loop, unless the lookup is cancelled
    // or receiver is deleted first.
    void start(const QString &host, QObject *receiver, Done done);
    void cancel();

    // What the system's resolver gives, in the calling thread.
    static QStringList resolve(const QString &host);

private:
    struct Record;
    std::shared_ptr<Record> current;
};

} // namespace Lumo
