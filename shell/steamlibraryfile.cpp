#include "steamlibraryfile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

namespace Lumo {

namespace {

// The tokens of Steam's text format, as far as its library file uses them.
class Tokens final
{
public:
    enum class Kind { Text, Open, Close, End, Fault };

    explicit Tokens(QByteArrayView text)
        : text(text)
    {
        if (text.startsWith("\xEF\xBB\xBF"))
            at = 3;
    }

    Kind next()
    {
        skipBlanksAndComments();
        if (at >= text.size())
            return Kind::End;
        const char letter = text[at++];
        if (letter == '{')
            return Kind::Open;
        if (letter == '}')
            return Kind::Close;
        if (letter == '"')
            return quoted();
        return Kind::Fault;
    }

    // The text of the last Text token, unescaped.
    const QByteArray &value() const { return word; }

private:
    void skipBlanksAndComments()
    {
        while (at < text.size()) {
            const char letter = text[at];
            if (letter == ' ' || letter == '\t' || letter == '\r' || letter == '\n'
                || letter == '\f' || letter == '\v') {
                ++at;
            } else if (letter == '/' && at + 1 < text.size() && text[at + 1] == '/') {
                while (at < text.size() && text[at] != '\n')
                    ++at;
            } else {
                return;
            }
        }
    }

    Kind quoted()
    {
        word.clear();
        while (at < text.size()) {
            const char letter = text[at++];
            if (letter == '"')
                return Kind::Text;
            if (letter == '\\' && at < text.size() && (text[at] == '\\' || text[at] == '"')) {
                word += text[at++];
                continue;
            }
            word += letter;
        }
        // Cut short inside a text: what was read of it names nothing.
        return Kind::Fault;
    }

    QByteArrayView text;
    qsizetype at = 0;
    QByteArray word;
};

struct Block
{
    QByteArray key;
    QByteArray path;
    int paths = 0;
};

bool isLibraryBlock(const QList<Block> &open)
{
    return open.size() == 2 && open.first().key.compare("libraryfolders", Qt::CaseInsensitive) == 0;
}

// A library's path as the file names it: an absolute path, with no letter
// that no file name can hold.
bool isUsablePath(const QByteArray &path)
{
    return path.startsWith('/') && !path.contains('\0');
}

} // namespace

QStringList SteamLibraryFile::read(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return libraryPaths(file.read(maxBytes));
}

QStringList SteamLibraryFile::libraryPaths(QByteArrayView text)
{
    QStringList found;
    Tokens tokens(text);
    QList<Block> open;
    QByteArray key;
    bool keyRead = false;
    for (;;) {
        const Tokens::Kind kind = tokens.next();
        if (!keyRead) {
            if (kind == Tokens::Kind::Text) {
                key = tokens.value();
                keyRead = true;
            } else if (kind == Tokens::Kind::Close && !open.isEmpty()) {
                const bool library = isLibraryBlock(open);
                const Block block = open.takeLast();
                if (library && block.paths == 1 && isUsablePath(block.path))
                    found.append(QFile::decodeName(block.path));
            } else {
                // The end, or a letter that belongs to no pair: blocks still
                // open are cut short, and their libraries are not taken.
                return found;
            }
            continue;
        }
        keyRead = false;
        if (kind == Tokens::Kind::Text) {
            if (isLibraryBlock(open) && key.compare("path", Qt::CaseInsensitive) == 0) {
                open.last().path = tokens.value();
                ++open.last().paths;
            }
        } else if (kind == Tokens::Kind::Open && open.size() < maxDepth) {
            Block block;
            block.key = key;
            open.append(block);
        } else {
            return found;
        }
    }
}

} // namespace Lumo
