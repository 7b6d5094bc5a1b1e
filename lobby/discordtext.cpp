#include "discordtext.h"

namespace Lumo {

QByteArray discordText(const QString &text, qsizetype maxBytes)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxBytes)
        return bytes;
    qsizetype cut = qMax<qsizetype>(maxBytes, 0);
    // A continuation byte (10xxxxxx) at the cut belongs to a character that
    // began before it.
    while (cut > 0 && (static_cast<unsigned char>(bytes.at(cut)) & 0xC0) == 0x80)
        --cut;
    bytes.truncate(cut);
    return bytes;
}

} // namespace Lumo
