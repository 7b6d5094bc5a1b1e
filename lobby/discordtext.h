#pragma once

#include <QByteArray>
#include <QString>

namespace Lumo {

// The UTF-8 form of text, cut to at most maxBytes bytes. Discord's fixed text
// fields hold bytes, not characters: a plain byte cut could end inside a
// character and hand Discord a broken sequence, so the cut backs off to the
// start of the character it would split.
QByteArray discordText(const QString &text, qsizetype maxBytes);

} // namespace Lumo
