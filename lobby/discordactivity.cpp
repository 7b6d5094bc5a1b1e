/*
 * Setters that store each text of a rich presence already cut to Discord's limit of maxTextBytes
 * UTF-8 bytes through discordText, so every getter returns what Discord will hold.
 */
#include "discordactivity.h"

#include "discordtext.h"

namespace Lumo {

void DiscordActivity::setDetails(const QString &text)
{
    details_ = discordText(text, maxTextBytes);
}

void DiscordActivity::setState(const QString &text)
{
    state_ = discordText(text, maxTextBytes);
}

void DiscordActivity::setLargeImage(const QString &key)
{
    largeImage_ = discordText(key, maxTextBytes);
}

void DiscordActivity::setLargeText(const QString &text)
{
    largeText_ = discordText(text, maxTextBytes);
}

void DiscordActivity::setParty(const QString &id, int currentSize, int maxSize)
{
    partyId_ = discordText(id, maxTextBytes);
    // The two sizes are stored as given, with no check; only the party id is cut.
    partyCurrentSize_ = currentSize;
    partyMaxSize_ = maxSize;
}

void DiscordActivity::setJoinSecret(const QString &secret)
{
    joinSecret_ = discordText(secret, maxTextBytes);
}

} // namespace Lumo
