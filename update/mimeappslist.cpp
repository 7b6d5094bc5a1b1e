/*
 * Splits the bytes into lines that keep their own terminators, so content() gives untouched lines
 * back byte for byte. setDefault bounds the first trimmed [Default Applications] section at the
 * next line starting with '[', then edits only the key's lines there.
 */
#include "mimeappslist.h"

namespace Lumo {

namespace {

const QByteArray defaultSection = QByteArrayLiteral("[Default Applications]");

} // namespace

MimeAppsList::MimeAppsList(const QByteArray &content)
{
    qsizetype start = 0;
    while (start < content.size()) {
        const qsizetype newline = content.indexOf('\n', start);
        // A last line without a newline runs to the end: "a\r\nb" gives "a" ending in "\r\n" and
        // "b" with no end.
        const qsizetype next = newline < 0 ? content.size() : newline + 1;
        Line line {content.mid(start, next - start), QByteArray()};
        if (line.text.endsWith("\r\n"))
            line.end = QByteArrayLiteral("\r\n");
        else if (line.text.endsWith('\n'))
            line.end = QByteArrayLiteral("\n");
        line.text.chop(line.end.size());
        lines.append(line);
        start = next;
    }
    if (!lines.isEmpty() && !lines.first().end.isEmpty())
        lineEnd = lines.first().end;
}

void MimeAppsList::setDefault(const QByteArray &mimeType, const QByteArray &line)
{
    qsizetype section = 0;
    while (section < lines.size() && lines[section].text.trimmed() != defaultSection)
        ++section;
    if (section == lines.size()) {
        if (!lines.isEmpty() && !lines.last().text.trimmed().isEmpty())
            append(QByteArray());
        append(defaultSection);
        append(line);
        return;
    }
    qsizetype end = section + 1;
    while (end < lines.size() && !lines[end].text.trimmed().startsWith('['))
        ++end;
    // The last of our key counts, as a reader of the file takes it.
    bool replaced = false;
    // Walking backwards, the first match met is the file's last and is rewritten; removing earlier
    // ones leaves lower indices unchanged.
    for (qsizetype i = end - 1; i > section; --i) {
        const QByteArray &text = lines[i].text;
        if (text.left(text.indexOf('=')).trimmed() != mimeType)
            continue;
        if (replaced)
            lines.removeAt(i);
        else
            lines[i].text = line;
        replaced = true;
    }
    if (replaced)
        return;
    // After the last non-blank line of the section.
    qsizetype at = end;
    while (at > section + 1 && lines[at - 1].text.trimmed().isEmpty())
        --at;
    insert(at, line);
}

QByteArray MimeAppsList::content() const
{
    QByteArray bytes;
    for (const Line &line : lines)
        bytes += line.text + line.end;
    return bytes;
}

void MimeAppsList::insert(qsizetype at, const QByteArray &text)
{
    // A previous last line without a break gets the file's line end, so the new line does not join
    // it.
    if (at > 0 && lines[at - 1].end.isEmpty())
        lines[at - 1].end = lineEnd;
    lines.insert(at, Line {text, lineEnd});
}

} // namespace Lumo
