/*
 * Notes the texts drawn through QPainter::drawText at a point while a DrawnTexts object lives,
 * then draws each through Qt's own definition, found by dlsym with RTLD_NEXT. The constructor
 * makes the shared list, texts() copies it and the destructor frees it, all under one mutex.
 */
#include "drawntexts.h"

#include <QFontMetricsF>
#include <QMutex>
#include <QPainter>

#include <dlfcn.h>

namespace {

QMutex lock;
// Null whenever no recording is under way; read and changed only under lock.
QList<LumoTest::DrawnText> *recording = nullptr;

using DrawText = void (*)(QPainter *, const QPointF &, const QString &);

DrawText qtDrawText()
{
    // Looked up once, by the function's mangled name, in the libraries after this program.
    static const auto real = reinterpret_cast<DrawText>(
            dlsym(RTLD_NEXT, "_ZN8QPainter8drawTextERK7QPointFRK7QString"));
    if (!real)
        qFatal("QPainter::drawText(const QPointF &, const QString &) is not found in Qt");
    return real;
}

} // namespace

namespace LumoTest {

DrawnTexts::DrawnTexts()
{
    const QMutexLocker locked(&lock);
    if (recording)
        qFatal("a recording of drawn texts is already under way");
    recording = new QList<DrawnText>;
}

DrawnTexts::~DrawnTexts()
{
    const QMutexLocker locked(&lock);
    delete recording;
    recording = nullptr;
}

QList<DrawnText> DrawnTexts::texts() const
{
    const QMutexLocker locked(&lock);
    return *recording;
}

} // namespace LumoTest

// Found before Qt's own definition by every call from this program, which
// links the reports' code statically.
void QPainter::drawText(const QPointF &point, const QString &text)
{
    {
        const QMutexLocker locked(&lock);
        if (recording) {
            const QFontMetricsF metrics(font(), device());
            // For example, point (10, 50), ascent 12, descent 3 and advance 40 give the box (10,
            // 38, 40, 15) before the world transform maps it.
            const QRectF box(point.x(), point.y() - metrics.ascent(),
                             metrics.horizontalAdvance(text), metrics.ascent() + metrics.descent());
            recording->append(
                    {text, font(), worldTransform().map(point), worldTransform().mapRect(box)});
        }
    }
    // Called after the lock is released, so Qt draws without holding it.
    qtDrawText()(this, point, text);
}
