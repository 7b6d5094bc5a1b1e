#include "settingsdialog.h"
#include "ui_settingsdialog.h"

#include "configuration.h"
#include "huntinfogenerator.h"
#include "livefeedbackoverlay.h"
#include "logpath.h"
#include "lumowindow.h"
#include "storedint.h"
#include "updater.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QSpinBox>
#include <QUrl>

namespace Lumo {

namespace {

// The two limbs switches are texts, and only the exact text "true" is on.
bool isTrueText(const QVariant &value)
{
    return value == QVariant(QStringLiteral("true"));
}

QString trueText(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

void setRange(QSpinBox *box, IntRange range)
{
    box->setRange(range.min, range.max);
}

} // namespace

SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SettingsDialog)
    , settings(new QSettings(this))
    , questionBox([](QWidget *parent, const QString &title, const QString &text,
                     QMessageBox::StandardButtons buttons) {
        return QMessageBox::question(parent, title, text, buttons);
    })
    , criticalBox([](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::critical(parent, title, text, QMessageBox::Ok);
    })
    , storeValue([](QSettings &store, const QString &key, const QVariant &value) {
        store.setValue(key, value);
    })
{
    ui->setupUi(this);
    // The readers' own ranges, whatever the form holds, so that the dialog
    // shows what the program uses of a number in the store.
    setRange(ui->spnFeedbackFont, LiveFeedbackOverlay::feedbackFontRange);
    setRange(ui->spnLimbsPrec, HuntInfoGenerator::limbsPrecisionRange);
    loadSettings();
    setAcceptDrops(true);

    Updater *updater = Updater::instance();
    ui->lblVersion->setText(QStringLiteral("LUMO ") + updater->currentVersion());
    // The form's caption would claim an update. The updater announces a
    // status only when it sets one, so the one it has now is read here; the
    // window connects the announcements before its first check can set one.
    onUpdateStatusUpdate(updater->statusTextFromAnyThread());

    const Configuration &config = Configuration::instance();
    const QString domain = QUrl(config.website).host();
    // Both come from the deployment's file; escaped so that neither can add
    // markup of its own to the label.
    ui->lblWebsite->setText(
            domain.isEmpty()
                    ? QString()
                    : QStringLiteral("<a style=\"color: rgb(255, 255, 255);\" "
                                     "href=\"%1\">%2</a>")
                              .arg(config.website.toHtmlEscaped(), domain.toHtmlEscaped()));
    ui->lblWebsite->setTextFormat(Qt::RichText);
    ui->lblWebsite->setTextInteractionFlags(Qt::TextBrowserInteraction);
    ui->lblWebsite->setOpenExternalLinks(true);

    ui->lblAboutContact->setTextFormat(Qt::PlainText);
    ui->lblAboutContact->setText(config.contact);
}

SettingsDialog::~SettingsDialog()
{
    delete ui;
}

void SettingsDialog::loadSettings()
{
    // The path, the font size and the two limbs switches are loaded only when
    // stored: otherwise the controls keep what they showed last.
    const QVariant path = settings->value("eelogpath");
    if (!path.isNull())
        ui->lblLogFilePath->setWholeText(path.toString());
    if (!settings->value("feedback_font").isNull())
        ui->spnFeedbackFont->setValue(storedInt(*settings, "feedback_font",
                                                LiveFeedbackOverlay::defaultFeedbackFont,
                                                LiveFeedbackOverlay::feedbackFontRange));
    const QVariant showLimbs = settings->value("show_limbs");
    if (!showLimbs.isNull())
        ui->chkShowLimbs->setChecked(isTrueText(showLimbs));
    const QVariant afterLast = settings->value("show_limbs_after_last");
    if (!afterLast.isNull())
        ui->chkShowLimbsAfterLast->setChecked(isTrueText(afterLast));

    ui->chkAutoUpdate->setChecked(settings->value("update_on_start", true).toBool());
    ui->spnLimbsPrec->setValue(storedInt(*settings, "limbs_precision",
                                         HuntInfoGenerator::defaultLimbsPrecision,
                                         HuntInfoGenerator::limbsPrecisionRange));
    ui->chkLockFeedbackButton->setChecked(settings->value("lock_feedback_btn", true).toBool());
    ui->chkForceLogs->setChecked(settings->value("force_logs", false).toBool());
    ui->chkStreamer->setChecked(settings->value("streamer_mode", false).toBool());
    ui->chkDiscord->setChecked(settings->value("discord_features", true).toBool());
    ui->chkDiscordActivity->setChecked(settings->value("discord_activity", true).toBool());
    ui->chkClientsServer->setChecked(settings->value("discord_networking", true).toBool());
    ui->chkDiscordActivityJoin->setChecked(
            settings->value("discord_activity_join", false).toBool());

    // An exclusive radio button cannot be unchecked, so a word that is none
    // of the three leaves the shown choice as it was.
    const QString format = settings->value("watershield_format", "breakdown").toString();
    ui->radWSFormatBreakdown->setChecked(format == QLatin1String("breakdown"));
    ui->radWSFormatShield->setChecked(format == QLatin1String("shield"));
    ui->radWSFormatTotal->setChecked(format == QLatin1String("total"));

    // By the stored switch, which counts as on when absent, even where the
    // check box kept an unticked state from an earlier cancelled edit.
    setLimbsOptionsEnabled(showLimbs.isNull() || isTrueText(showLimbs));
}

void SettingsDialog::setLogFilePath(const QString &path)
{
    ui->lblLogFilePath->setWholeText(path);
}

void SettingsDialog::on_btnSave_clicked()
{
    accept();
    auto *window = qobject_cast<LUMOWindow *>(parentWidget());

    // The whole path: the label may show it cut to fit.
    const QString whole = ui->lblLogFilePath->wholeText();
    const QString path = whole.trimmed();
    if (!whole.isEmpty()) {
        storeValue(*settings, "eelogpath", path);
        // The running program reads the first path handed over, or the one
        // the user picked in the main window; later Saves only store theirs
        // for the next start.
        if (window && !window->isLogPathSet())
            window->setLogFilePath(path);
    }

    storeValue(*settings, "feedback_font", ui->spnFeedbackFont->value());
    storeValue(*settings, "show_limbs", trueText(ui->chkShowLimbs->isChecked()));
    storeValue(*settings, "show_limbs_after_last",
               trueText(ui->chkShowLimbsAfterLast->isChecked()));
    storeValue(*settings, "limbs_precision", ui->spnLimbsPrec->value());
    storeValue(*settings, "lock_feedback_btn", ui->chkLockFeedbackButton->isChecked());
    storeValue(*settings, "streamer_mode", ui->chkStreamer->isChecked());
    storeValue(*settings, "force_logs", ui->chkForceLogs->isChecked());
    storeValue(*settings, "update_on_start", ui->chkAutoUpdate->isChecked());
    storeValue(*settings, "discord_features", ui->chkDiscord->isChecked());
    storeValue(*settings, "discord_activity", ui->chkDiscordActivity->isChecked());
    storeValue(*settings, "discord_networking", ui->chkClientsServer->isChecked());
    storeValue(*settings, "discord_activity_join", ui->chkDiscordActivityJoin->isChecked());
    QString format = QStringLiteral("breakdown");
    if (ui->radWSFormatShield->isChecked())
        format = QStringLiteral("shield");
    else if (ui->radWSFormatTotal->isChecked())
        format = QStringLiteral("total");
    storeValue(*settings, "watershield_format", format);

    if (window)
        window->refreshDiscordSettings();
}

void SettingsDialog::on_btnCancel_clicked()
{
    reject();
}

void SettingsDialog::on_btnBrowseLogPath_clicked()
{
    const QString chosen = QFileDialog::getOpenFileName(
            this, tr("EE.log file"),
            QFileInfo(ui->lblLogFilePath->wholeText()).dir().absolutePath(),
            tr("Log File (*.log)"));
    if (!chosen.isEmpty())
        ui->lblLogFilePath->setWholeText(chosen);
}

void SettingsDialog::on_btnDefaultPath_clicked()
{
    ui->lblLogFilePath->setWholeText(LogPath::defaultPath());
}

void SettingsDialog::on_btnResetFeedback_clicked()
{
    // At once, not on Save: the user asked for the overlay's next start.
    settings->remove("feedback_xpos");
    settings->remove("feedback_ypos");
}

void SettingsDialog::on_chkShowLimbs_toggled(bool checked)
{
    setLimbsOptionsEnabled(checked);
}

void SettingsDialog::on_chkDiscord_stateChanged(int)
{
    const bool on = ui->chkDiscord->isChecked();
    ui->chkDiscordActivity->setEnabled(on);
    ui->chkClientsServer->setEnabled(on);
}

void SettingsDialog::on_btnCheckUpdates_clicked()
{
    emit checkForUpdate();
}

void SettingsDialog::setLimbsOptionsEnabled(bool enabled)
{
    ui->chkShowLimbsAfterLast->setEnabled(enabled);
    ui->spnLimbsPrec->setEnabled(enabled);
}

void SettingsDialog::dragEnterEvent(QDragEnterEvent *e)
{
    if (e->mimeData()->hasUrls())
        e->acceptProposedAction();
}

void SettingsDialog::dropEvent(QDropEvent *e)
{
    // A URL that is no local file empties the label, which Save then leaves
    // unstored.
    const QList<QUrl> urls = e->mimeData()->urls();
    if (!urls.isEmpty())
        ui->lblLogFilePath->setWholeText(urls.first().toLocalFile());
}

void SettingsDialog::onUpdateStatusUpdate(QString status)
{
    ui->lblUpdateStatus->setText(status);
}

void SettingsDialog::lockUpdateBtn(bool busy)
{
    ui->btnCheckUpdates->setEnabled(!busy);
}

void SettingsDialog::onUpdaterError(QString err)
{
    criticalBox(this, QStringLiteral("Update Error"), err);
}

void SettingsDialog::onUpdateAvailable()
{
    // The updater's state belongs to its thread: both calls are delivered
    // there, the read while this thread waits for the text.
    Updater *updater = Updater::instance();
    const QMessageBox::StandardButton answer = questionBox(
            this, QStringLiteral("Update LUMO"),
            QStringLiteral("A new version (") + updater->latestVersionFromAnyThread()
                    + QStringLiteral(") is available, do you want to update to the latest "
                                     "version?"),
            QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll);
    if (answer == QMessageBox::Yes) {
        updater->startUpdateFromAnyThread();
    } else if (answer == QMessageBox::NoToAll) {
        settings->setValue("update_on_start", false);
        ui->chkAutoUpdate->setChecked(false);
    }
}

} // namespace Lumo
