#pragma once

#include <QByteArray>
#include <QString>

namespace Lumo {

// One rich presence as Discord shows it. Every text is kept as Discord holds
// it: UTF-8 of at most maxTextBytes bytes, longer texts cut (see discordText).
// A default record is all empty and zero: no party and no join secret.
class DiscordActivity final
{
public:
    static constexpr qsizetype maxTextBytes = 127;

    QByteArray details() const { return details_; }
    QByteArray state() const { return state_; }
    QByteArray largeImage() const { return largeImage_; }
    QByteArray largeText() const { return largeText_; }
    QByteArray partyId() const { return partyId_; }
    int partyCurrentSize() const { return partyCurrentSize_; }
    int partyMaxSize() const { return partyMaxSize_; }
    QByteArray joinSecret() const { return joinSecret_; }

    void setDetails(const QString &text);
    void setState(const QString &text);
    void setLargeImage(const QString &key);
    void setLargeText(const QString &text);
    void setParty(const QString &id, int currentSize, int maxSize);
    void setJoinSecret(const QString &secret);

    bool operator==(const DiscordActivity &other) const = default;

private:
    QByteArray details_;
    QByteArray state_;
    QByteArray largeImage_;
    QByteArray largeText_;
    QByteArray partyId_;
    int partyCurrentSize_ = 0;
    int partyMaxSize_ = 0;
    QByteArray joinSecret_;
};

} // namespace Lumo
