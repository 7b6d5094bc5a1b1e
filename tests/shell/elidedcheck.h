#pragma once

#include <QChar>
#include <QLabel>
#include <QString>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QtTest>

namespace LumoTest {

// The tool tip as it reads on the screen: Qt shows one that looks like markup
// as markup.
inline QString shownToolTip(const QWidget *widget)
{
    const QString tip = widget->toolTip();
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

// The label shows the whole text where it fits, otherwise the text's start
// and its end around an ellipsis; either way no more than its room.
inline void checkShownWhole(const QLabel *label, const QString &whole)
{
    const QString shown = label->text();
    QVERIFY2(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width(),
             qPrintable(shown));
    if (shown == whole)
        return;
    // Qt's ellipsis, or three dots where the font has none.
    const QString ellipsis =
            shown.contains(QChar(0x2026)) ? QString(QChar(0x2026)) : QStringLiteral("...");
    const qsizetype cut = shown.indexOf(ellipsis);
    QVERIFY2(cut > 0, qPrintable(shown));
    const QString start = shown.left(cut);
    const QString end = shown.mid(cut + ellipsis.size());
    QVERIFY2(!end.isEmpty(), qPrintable(shown));
    QVERIFY2(whole.startsWith(start), qPrintable(shown));
    QVERIFY2(whole.endsWith(end), qPrintable(shown));
    QVERIFY(start.size() + end.size() < whole.size());
}

} // namespace LumoTest
