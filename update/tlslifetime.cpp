#include "tlslifetime.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <openssl/crypto.h>

namespace Lumo {

// Qt's network threads (one per network access manager) are detached and
// run no code of ours, so they cannot release their OpenSSL state before
// the wait on them returns: their destructors may still be at work when
// main returns. OpenSSL's own exit handler, which frees the library's shared
// state, is the only exit handler that such a destructor collides with, so
// that handler is never registered: the first initialisation of the library,
// made while the program is being loaded and before any TLS, asks for none.
// The shared state then lives until the process is gone and is never freed
// under a thread that still uses it.
void TlsLifetime::keepLibraryUntilProcessEnd()
{
    static const int initialised = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    (void)initialised;
}

namespace {

[[maybe_unused]] const bool keptFromTheStart = (TlsLifetime::keepLibraryUntilProcessEnd(), true);

} // namespace

void TlsLifetime::releaseWhenFinished(QThread *thread)
{
    QObject::connect(
            thread, &QThread::finished, thread,
            [] {
                // The thread would delete these right after this handler;
                // deleting them may use TLS once more (a goodbye to the
                // peer), so they go first; then nothing of the thread's
                // OpenSSL state is left for its exit.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                OPENSSL_thread_stop();
            },
            Qt::DirectConnection);
}

} // namespace Lumo
