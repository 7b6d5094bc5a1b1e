#pragma once

#include "settingsdialog.h"
#include "settingsdialogharness.h"
#include "updaterfixture.h"

#include "updater.h"

#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QtTest>

namespace LumoTest {

// What the user sees of the updater in the settings dialog, in the order it
// happened: "status:" and the text the status label shows each time the
// updater announces a status, "check:on" or "check:off" as the check button
// stands each time the updater's busy flag changes, "asked:" and the text of
// the update question, "<title>: <text>" of each error box.
//
// Made after the window has connected the updater to the dialog: each
// announcement then reaches the dialog's slot first and this view right
// after it, both queued in the GUI thread, so what is recorded is what the
// slot made of that very announcement.
class UpdateView final : public QObject
{
public:
    UpdateView(Lumo::SettingsDialog &dialog, QMessageBox::StandardButton answer)
        : label(control<QLabel>(dialog, "lblUpdateStatus"))
        , button(control<QPushButton>(dialog, "btnCheckUpdates"))
    {
        Lumo::Updater *updater = Lumo::Updater::instance();
        connect(updater, &Lumo::Updater::updateStatusUpdate, this,
                [this] { seen << "status:" + label->text(); });
        connect(updater, &Lumo::Updater::onBusyUpdate, this, [this] {
            seen << (button->isEnabled() ? QStringLiteral("check:on")
                                         : QStringLiteral("check:off"));
        });
        dialog.setQuestionBox([this, &dialog, answer](QWidget *parent, const QString &title,
                                                      const QString &text,
                                                      QMessageBox::StandardButtons buttons) {
            const bool asExpected = parent == &dialog && title == "Update LUMO"
                    && buttons == (QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll);
            seen << (asExpected ? "asked:" : "asked wrongly:") + text;
            return answer;
        });
        dialog.setCriticalBox(
                [this, &dialog](QWidget *parent, const QString &title, const QString &text) {
                    seen << (parent == &dialog ? title : "(elsewhere) " + title) + ": " + text;
                });
    }

    // Waits until at least as many things were seen as expected, then
    // tells whether they match; in expected a "*" stands for any text.
    bool waitFor(const QStringList &expected)
    {
        if (!QTest::qWaitFor([&] { return seen.size() >= expected.size(); }, updaterWaitMs)
            || seen.size() != expected.size())
            return false;
        for (qsizetype i = 0; i < seen.size(); ++i)
            if (!fits(seen.at(i), expected.at(i)))
                return false;
        return true;
    }

    // For a failed comparison: what was seen, one thing a line.
    QByteArray report() const { return "seen:\n  " + seen.join("\n  ").toUtf8(); }

    QStringList seen;

private:
    static bool fits(const QString &text, const QString &pattern)
    {
        const QStringList parts = pattern.split('*');
        if (parts.size() == 1)
            return text == pattern;
        if (!text.startsWith(parts.first()) || !text.endsWith(parts.last()))
            return false;
        qsizetype at = parts.first().size();
        for (qsizetype i = 1; i + 1 < parts.size(); ++i) {
            at = text.indexOf(parts.at(i), at);
            if (at < 0)
                return false;
            at += parts.at(i).size();
        }
        return at <= text.size() - parts.last().size();
    }

    QLabel *label = nullptr;
    QPushButton *button = nullptr;
};

// A check as the user sees it when the service offers version latest and
// the question is answered.
inline QStringList offeredAndAsked(const QString &latest)
{
    return {"status:Checking", "check:off", "check:on", "status:Update Available",
            "asked:A new version (" + latest
                    + ") is available, do you want to update to the latest version?"};
}

} // namespace LumoTest
