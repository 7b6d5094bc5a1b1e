/*
 * Fails every write with -1 once the writing thread has been asked to stop; otherwise it writes as
 * QBuffer does.
 */
#include "interruptiblebuffer.h"

#include <QThread>

namespace Lumo {

InterruptibleBuffer::InterruptibleBuffer(QByteArray *bytes, QObject *parent)
    : QBuffer(bytes, parent)
{ }

qint64 InterruptibleBuffer::writeData(const char *data, qint64 size)
{
    if (QThread::currentThread()->isInterruptionRequested())
        return -1;
    return QBuffer::writeData(data, size);
}

} // namespace Lumo
