#pragma once

#include <QByteArray>
#include <QList>

namespace Lumo {

// The desktop's mimeapps.list, edited in place. The file is shared by every
// program of the desktop, and what others wrote there need not be UTF-8 nor
// end its lines as we do: it is edited as bytes, and a line that is not ours
// keeps its bytes and its line end.
class MimeAppsList final
{
public:
    explicit MimeAppsList(const QByteArray &content);

    // The default application of mimeType in [Default Applications] becomes
    // line ("<type>=<entry>"), in place of every line of that key there; the
    // section is made where there is none.
    void setDefault(const QByteArray &mimeType, const QByteArray &line);

    QByteArray content() const;

private:
    struct Line
    {
        QByteArray text;
        QByteArray end; // empty only for a last line without a line break
    };

    void append(const QByteArray &text) { insert(lines.size(), text); }
    void insert(qsizetype at, const QByteArray &text);

    QList<Line> lines;
    QByteArray lineEnd = QByteArrayLiteral("\n"); // the file's own, taken from its first line
};

} // namespace Lumo
