#pragma once

#include <QBuffer>

class QByteArray;

namespace Lumo {

// A buffer in memory that refuses every write once the thread writing to it
// has been asked to stop (its interruption). An image writer gives up at
// the first write that fails, so an encoding that may take seconds ends at
// its next block instead of running on to the end.
class InterruptibleBuffer final : public QBuffer
{
    Q_OBJECT

public:
    explicit InterruptibleBuffer(QByteArray *bytes, QObject *parent = nullptr);

protected:
    qint64 writeData(const char *data, qint64 size) override;
};

} // namespace Lumo
