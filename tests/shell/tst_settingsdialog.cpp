/*
 * Tests the settings dialog against a real settings store on disk. Each test writes keys through
 * QSettings, then builds a SettingsDialog, either alone or as a LUMOWindow makes it, and works its
 * controls through the harness helpers. It then checks what the controls show and what Save,
 * Cancel or the update question write to the store's file. init empties the store before every
 * test, so each one starts from the defaults. Hooks on the dialog replace its question box,
 * critical box and store writes, so answers can be scripted and writes recorded. Updater signals
 * are sent from the updater's own thread, queued, as the updater sends them.
 */
#include "testenv.h"

#include "elidedcheck.h"
#include "livefeedbackoverlay.h"
#include "lumowindow.h"
#include "modalanswer.h"
#include "programentry.h"
#include "settingsdialog.h"
#include "settingsdialogharness.h"
#include "updater.h"

#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimer>

using Lumo::LUMOWindow;
using Lumo::SettingsDialog;
using Lumo::Updater;
using LumoTest::checked;
using LumoTest::click;
using LumoTest::control;
using LumoTest::dragAndDrop;
using LumoTest::pathLabel;
using LumoTest::setChecked;
using LumoTest::spinValue;

namespace {

// Handed to the dialog through LUMO_WEBSITE. about() expects its '&' to come back escaped as &amp;
// inside the link's href.
const QString website = QStringLiteral("https://lumo.example/hunts?from=app&v=2");
// Contains markup on purpose: about() checks that the contact label shows the tags as literal text
// rather than rendering them.
const QString contact = QStringLiteral("Problems or ideas? <b>Write</b> to hunts@lumo.example");

// A bound for waits that only a fault can exceed.
constexpr int bound = 30000;

// A log of length letters in real folders under base (about that many when
// base leaves too little room), so that the file dialog can open its folder.
// Every folder name has letters of its own and stays within what a file
// system takes, so that a cut that loses the path's start or end shows.
QString makeLogOfLength(const QString &base, const QString &firstFolder, int length)
{
    // The file name is fixed. Only the folders between base and this name grow to reach the wanted
    // length.
    const QString file = QStringLiteral("/EE.log");
    QString folder = base;
    if (!firstFolder.isEmpty())
        folder += '/' + firstFolder;
    // Adds folders while one more '/' and at least one letter still fit before the file name. With
    // length 0 the loop never runs and the path is just base + "/EE.log".
    for (int n = 0; folder.size() + 2 + file.size() <= length; ++n) {
        // Worked example: base of 20 letters, length 120. The room is 120-20-7-1 = 92, so the
        // first folder is "0-" plus 90 'a's. The folder part reaches 113 letters, the loop stops
        // because 113+2+7 > 120, and the path ends at 120 letters.
        const qsizetype room = length - folder.size() - file.size() - 1;
        const QString name = QString::number(n) + '-';
        // Each segment is capped at 200 letters, so a 3000-letter path becomes many folders, each
        // within a file system's name limit. The letter cycles with n, so neighbouring folders
        // differ and a lost start or end of the path is visible.
        folder += '/' + name
                + QString(qMax<qsizetype>(qMin<qsizetype>(room, 200) - name.size(), 0),
                          QChar(u'a' + n % 26));
    }
    const QString path = folder + file;
    QFile log(path);
    // Creates the folders and an empty log file, because the file dialog is later asked to open
    // the log's folder. Any failure returns an empty string, which every caller rejects with
    // QVERIFY.
    if (!QDir().mkpath(folder) || !log.open(QIODevice::WriteOnly))
        return QString();
    return path;
}

QString storeFile()
{
    // Built from the organization and application names set in initTestCase, the same names the
    // default QSettings handle uses to place its file.
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/brindlewick/lumo.conf";
}

// The store as its file holds it, key by key, once every open handle wrote
// its changes.
QMap<QString, QString> storedFile()
{
    // Without this sync the file could lag behind values just written through other QSettings
    // handles, and the comparison would miss Save's writes.
    QSettings().sync();
    QMap<QString, QString> keys;
    QFile file(storeFile());
    // A store file that does not exist yet gives an empty map, so value(key) returns an empty
    // string. Tests read that empty string as "key absent".
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const qsizetype equals = line.indexOf('=');
        // Skips section headers such as "[General]" and lines without a key before '='. Values are
        // kept as the raw text of the file, so a bool reads as "true" or "false".
        if (equals > 0 && !line.startsWith('['))
            keys.insert(line.left(equals), line.mid(equals + 1));
    }
    return keys;
}

QVariant stored(const QString &key)
{
    // Unlike storedFile, this reads through QSettings and so returns the typed value rather than
    // the file's text.
    return QSettings().value(key);
}

QString windowPathLabel(LUMOWindow &window)
{
    // wholeText is the full path the window holds, not the possibly shortened text the label
    // draws. A missing label would dereference null here.
    return window.centralWidget()->findChild<Lumo::ElidedLabel *>("lblLogFilePath")->wholeText();
}

bool dropUrls(QWidget &target, const QList<QUrl> &urls)
{
    QMimeData data;
    // Only URLs are set. Text-only data is tested separately and must be refused.
    data.setUrls(urls);
    return dragAndDrop(target, &data);
}

// Emits an updater signal from the updater's own thread, as the updater does.
template<typename Emit>
void fromUpdater(Emit emitIt)
{
    Updater *updater = Updater::instance();
    // The updater is the call's context, so the lambda runs in the updater's thread. The call is
    // queued and returns at once, which is why callers wait with QTRY for its effect.
    QMetaObject::invokeMethod(
            updater, [updater, emitIt] { emitIt(updater); }, Qt::QueuedConnection);
}

QString latestVersionInItsThread()
{
    Updater *updater = Updater::instance();
    QString latest;
    // Blocks until the updater's thread has run the lambda, which keeps the captured reference to
    // latest valid. updateQuestion counts this read as one updater call.
    QMetaObject::invokeMethod(
            updater, [&] { latest = updater->latestVersion(); }, Qt::BlockingQueuedConnection);
    return latest;
}

// Holds the arguments of the last question the dialog asked and how many questions it asked.
// whenAsked runs inside the box, before the scripted answer is returned.
struct Question
{
    int asked = 0;
    QWidget *parent = nullptr;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    std::function<void()> whenAsked = [] {};
};

// Collects every critical box the dialog raised, in order, as three parallel lists.
struct Critical
{
    QList<QWidget *> parents;
    QStringList titles;
    QStringList texts;
};

void answerQuestions(SettingsDialog &dialog, Question &question, QMessageBox::StandardButton answer)
{
    // Replaces the dialog's question box, so no real box is shown. Each call records its
    // arguments, runs whenAsked, and returns the fixed answer. question is captured by reference
    // and must outlive every call.
    dialog.setQuestionBox([&question, answer](QWidget *parent, const QString &title,
                                              const QString &text,
                                              QMessageBox::StandardButtons buttons) {
        ++question.asked;
        question.parent = parent;
        question.title = title;
        question.text = text;
        question.buttons = buttons;
        question.whenAsked();
        return answer;
    });
}

void recordCriticals(SettingsDialog &dialog, Critical &critical)
{
    // Replaces the critical box with a recorder, so an error never opens a real modal box that
    // would block the test.
    dialog.setCriticalBox([&critical](QWidget *parent, const QString &title, const QString &text) {
        critical.parents << parent;
        critical.titles << title;
        critical.texts << text;
    });
}

} // namespace

// Each slot is one Qt Test case, and each _data slot supplies rows for the slot of the same name.
// files is created once and shared by every test.
class TestSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void form_data();
    void form();
    void formLayoutAndRanges();
    void about();

    void loadSettings_data();
    void loadSettings();
    void absentKeysKeepWhatIsShown();
    void unknownWatershieldWord_data();
    void unknownWatershieldWord();
    void showLimbsEnabling_data();
    void showLimbsEnabling();
    void discordEnabling();

    void saveOrder_data();
    void saveOrder();
    void loadThenSave_data();
    void loadThenSave();
    void savedPathHandOver_data();
    void savedPathHandOver();
    void emptiedLabelNotStored();

    void drop_data();
    void drop();
    void dragWithoutUrlsRefused();
    void defaultPath();
    void browse_data();
    void browse();
    void longPathKeepsWidth_data();
    void longPathKeepsWidth();
    void widerDialogShowsMoreOfPath();
    void resetThenCancel();

    void updateQuestion_data();
    void updateQuestion();
    void noToAllThenCancel();
    void updateSlotsThroughWindow();
    void checkButtonReachesUpdater();

    void windowMakesDialog_data();
    void windowMakesDialog();
    void settingsButtonLoadsThenExecs();
    void noCheckAtStartWithoutHost_data();
    void noCheckAtStartWithoutHost();

private:
    // A temporary folder that lives for the whole run. The long-path tests build their real log
    // folders inside it.
    QTemporaryDir files;
};

void TestSettingsDialog::initTestCase()
{
    // These names fix where QSettings keeps the store, and storeFile rebuilds the same location.
    QCoreApplication::setOrganizationName("brindlewick");
    QCoreApplication::setApplicationName("lumo");
    // The dialog's version label shows this as "LUMO 2.0.0", only its first three parts.
    QCoreApplication::setApplicationVersion("2.0.0.0");
    // The deployment's values are read once, by the first dialog.
    qputenv("LUMO_WEBSITE", website.toUtf8());
    qputenv("LUMO_CONTACT", contact.toUtf8());
    // With no update host, the status label reads "No Update Service" and the window makes no
    // update check at start.
    qunsetenv("LUMO_UPDATE_HOST");
    QVERIFY(files.isValid());
}

void TestSettingsDialog::init()
{
    // Clearing alone would leave the last test's keys in the file until the next write. The sync
    // empties the file itself, so storedFile starts from nothing.
    QSettings().clear();
    QSettings().sync();
    LumoTest::resetUpdaterStatus();
}

void TestSettingsDialog::form_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("caption");
    // The value 1 means checked and 0 means unchecked.
    QTest::addColumn<int>("isChecked"); // -1: not a check box or radio button

    // Rows without a check state default to -1, so only check boxes and radio buttons get their
    // state compared.
    const auto row = [](const char *name, const char *className, const QString &caption,
                        int isChecked = -1) {
        QTest::newRow(name) << QString(name) << QString(className) << caption << isChecked;
    };
    row("lblLogFileLabel", "QLabel", "Default EE.log File:");
    row("lblLogFilePath", "Lumo::ElidedLabel", "");
    row("btnBrowseLogPath", "QPushButton", "Browse");
    row("btnDefaultPath", "QPushButton", "Default");
    row("grpFeedbackWindow", "QGroupBox", "General Settings");
    row("lblFeedbackFont", "QLabel", "Live Feedback Font Size:");
    row("spnFeedbackFont", "QSpinBox", "");
    row("chkLockFeedbackButton", "QCheckBox", "Show Lock Feedback Button", 1);
    row("chkStreamer", "QCheckBox", "Streamer Mode", 0);
    row("chkForceLogs", "QCheckBox",
        "Force log updates (can be slower and more resource intesnive)", 0);
    row("chkClientsServer", "QCheckBox", "Enable LUMO VS client connections", 1);
    row("groupBox_2", "QGroupBox", "Limbs Format");
    row("chkShowLimbs", "QCheckBox", "Show limbs summary", 1);
    row("chkShowLimbsAfterLast", "QCheckBox", "Show limbs summary after last limb only", 0);
    row("lblLimbsPrec", "QLabel", "Limbs precision");
    row("spnLimbsPrec", "QSpinBox", "");
    row("grpWatershieldFormat", "QGroupBox", "Watershield Format");
    // Among the three radio buttons, only this one starts checked.
    row("radWSFormatBreakdown", "QRadioButton", "Breakdown into <shield>(+<spawn delay>=<total>)",
        1);
    row("radWSFormatTotal", "QRadioButton", "Only show the total", 0);
    row("radWSFormatShield", "QRadioButton", "Only show the shield without spawn delay", 0);
    row("btnResetFeedback", "QPushButton",
        "Reset Live Feedback Window Position (requires restart)");
    row("groupBox", "QGroupBox", "Discord");
    row("chkDiscord", "QCheckBox", "Enable Discord Features", 1);
    row("chkDiscordActivity", "QCheckBox", "Enable Discord Activity Stream", 1);
    row("chkDiscordActivityJoin", "QCheckBox",
        "Enable others to join session from Discord Activity", 0);
    row("grpUpdates", "QGroupBox", "Updates");
    row("lblStatusLabel", "QLabel", "Status:");
    // The updater's status, with no update service configured here.
    row("lblUpdateStatus", "QLabel", "No Update Service");
    row("btnCheckUpdates", "QPushButton", "Check For Updates");
    row("chkAutoUpdate", "QCheckBox", "Automatically check for updates on startup", 1);
    row("grpAbout", "QGroupBox", "About");
    row("lblVersion", "QLabel", "LUMO 2.0.0");
    // A plain container: only its class and enabled state are checked, since it has no caption.
    row("widget", "QWidget", "");
    row("btnSave", "QPushButton", "Save");
    row("btnCancel", "QPushButton", "Cancel");
}

// On a store that never held a value, the form shows the key table's defaults.
void TestSettingsDialog::form()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, caption);
    QFETCH(int, isChecked);

    SettingsDialog dialog(nullptr);
    // Found by object name anywhere below the dialog. A null result fails the row with the name as
    // the message.
    QWidget *widget = dialog.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    // Compares the exact class name, so a subclass of the expected class fails too.
    QCOMPARE(QString(widget->metaObject()->className()), className);
    QVERIFY(widget->isEnabled());
    // Each cast matches only its kind of widget, so a spin box is checked only for its class and
    // enabled state. An empty caption means a label or button must show no text.
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        QCOMPARE(button->text(), caption);
    if (auto *label = qobject_cast<QLabel *>(widget))
        QCOMPARE(label->text(), caption);
    if (auto *group = qobject_cast<QGroupBox *>(widget))
        QCOMPARE(group->title(), caption);
    if (isChecked >= 0)
        QCOMPARE(qobject_cast<QAbstractButton *>(widget)->isChecked(), isChecked == 1);
}

void TestSettingsDialog::formLayoutAndRanges()
{
    SettingsDialog dialog(nullptr);
    QCOMPARE(dialog.objectName(), QString("SettingsDialog"));
    QCOMPARE(dialog.windowTitle(), QString("LUMO Settings"));
    QCOMPARE(dialog.size(), QSize(889, 582));
    QVERIFY(dialog.acceptDrops());

    auto *font = control<QSpinBox>(dialog, "spnFeedbackFont");
    QCOMPARE(font->minimum(), 8);
    QCOMPARE(font->maximum(), 64);
    QCOMPARE(font->singleStep(), 1);
    // The font's default equals its minimum of 8, while the precision's default below is its
    // maximum of 3.
    QCOMPARE(font->value(), 8);
    QCOMPARE(font->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    QCOMPARE(font->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    auto *precision = control<QSpinBox>(dialog, "spnLimbsPrec");
    QCOMPARE(precision->minimum(), 1);
    QCOMPARE(precision->maximum(), 3);
    QCOMPARE(precision->value(), 3);

    for (const char *name : {"chkLockFeedbackButton", "btnResetFeedback"}) {
        QCOMPARE(control(dialog, name)->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(control(dialog, name)->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    }
    auto *path = control<QLabel>(dialog, "lblLogFilePath");
    QCOMPARE(path->font().weight(), QFont::Bold);
    QCOMPARE(path->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(path->sizePolicy().horizontalStretch(), 1);
    QCOMPARE(path->sizePolicy().verticalStretch(), 1);
    QCOMPARE(control(dialog, "widget")->sizePolicy().horizontalStretch(), 1);

    // The three radio buttons exclude each other.
    control<QRadioButton>(dialog, "radWSFormatShield")->click();
    QVERIFY(!checked(dialog, "radWSFormatBreakdown"));
    QVERIFY(!checked(dialog, "radWSFormatTotal"));

    const struct
    {
        const char *layout;
        const char *label;
        const char *field;
    } forms[] = {{"formLayout_3", "lblFeedbackFont", "spnFeedbackFont"},
                 {"formLayout", "lblLimbsPrec", "spnLimbsPrec"},
                 {"formLayout_2", "lblStatusLabel", "lblUpdateStatus"}};
    // Each label must be in row 0 of its form layout, with its field beside it in the same row.
    for (const auto &f : forms) {
        auto *form = dialog.findChild<QFormLayout *>(f.layout);
        QVERIFY2(form, f.layout);
        QCOMPARE(form->itemAt(0, QFormLayout::LabelRole)->widget()->objectName(), QString(f.label));
        QCOMPARE(form->itemAt(0, QFormLayout::FieldRole)->widget()->objectName(), QString(f.field));
    }
    // Only checks that layouts with these names exist. Their order and contents are not compared.
    for (const char *layout : {"verticalLayout", "horizontalLayout_2", "horizontalLayout_3",
                               "horizontalLayout_4", "horizontalLayout_6", "horizontalLayout_7",
                               "horizontalLayout_5", "verticalLayout_3", "horizontalLayout"})
        QVERIFY2(dialog.findChild<QLayout *>(layout), layout);
}

void TestSettingsDialog::about()
{
    SettingsDialog dialog(nullptr);
    QCOMPARE(control<QLabel>(dialog, "lblVersion")->text(), QString("LUMO 2.0.0"));

    auto *link = control<QLabel>(dialog, "lblWebsite");
    // The href carries the deployed address with '&' escaped, while the link text is only the host
    // name.
    QCOMPARE(link->text(),
             QString("<a style=\"color: rgb(255, 255, 255);\" "
                     "href=\"https://lumo.example/hunts?from=app&amp;v=2\">lumo.example</a>"));
    // Rich text with browser interaction and openExternalLinks lets a click open the address
    // outside the program.
    QCOMPARE(link->textFormat(), Qt::RichText);
    QCOMPARE(link->textInteractionFlags(), Qt::TextBrowserInteraction);
    QVERIFY(link->openExternalLinks());

    // The contact line is shown as written, markup and all.
    auto *about = control<QLabel>(dialog, "lblAboutContact");
    QCOMPARE(about->text(), contact);
    // Plain text is what keeps the contact's <b> tags visible as literal characters.
    QCOMPARE(about->textFormat(), Qt::PlainText);
}

void TestSettingsDialog::loadSettings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("name");
    // Rows for both spin boxes and check boxes share one int column.
    QTest::addColumn<int>("shown"); // a spin box's value, or 1 and 0 for checked

    const auto row = [](const char *tag, const char *key, const QVariant &value, const char *name,
                        int shown) {
        QTest::newRow(tag) << QString(key) << value << QString(name) << shown;
    };
    // Stored numbers outside a spin box's range show as the nearest bound: 8 to 64 for the font, 1
    // to 3 for the precision.
    row("font 100 clamps to 64", "feedback_font", 100, "spnFeedbackFont", 64);
    row("font 2 clamps to 8", "feedback_font", 2, "spnFeedbackFont", 8);
    // A number stored as text is read as that number.
    row("font as text", "feedback_font", "20", "spnFeedbackFont", 20);
    row("precision 0 clamps to 1", "limbs_precision", 0, "spnLimbsPrec", 1);
    row("precision 7 clamps to 3", "limbs_precision", 7, "spnLimbsPrec", 3);
    row("precision 2", "limbs_precision", 2, "spnLimbsPrec", 2);
    // As the overlay and the limbs line take them: one past an int's largest
    // is a large number, not int's smallest, and no number counts as 0.
    row("font beyond an int clamps to 64", "feedback_font", "2147483648", "spnFeedbackFont", 64);
    row("precision beyond an int clamps to 3", "limbs_precision", "2147483648", "spnLimbsPrec", 3);
    row("precision not a number clamps to 1", "limbs_precision", "three", "spnLimbsPrec", 1);
    // For the two limbs switches only the exact lowercase word "true" counts as on. "True", "TRUE"
    // and "1" all show unticked.
    row("show_limbs false", "show_limbs", "false", "chkShowLimbs", 0);
    row("show_limbs True is off", "show_limbs", "True", "chkShowLimbs", 0);
    row("show_limbs 1 is off", "show_limbs", "1", "chkShowLimbs", 0);
    row("after last true", "show_limbs_after_last", "true", "chkShowLimbsAfterLast", 1);
    row("after last TRUE is off", "show_limbs_after_last", "TRUE", "chkShowLimbsAfterLast", 0);
    row("update_on_start", "update_on_start", false, "chkAutoUpdate", 0);
    row("lock_feedback_btn", "lock_feedback_btn", false, "chkLockFeedbackButton", 0);
    row("force_logs", "force_logs", true, "chkForceLogs", 1);
    row("streamer_mode", "streamer_mode", true, "chkStreamer", 1);
    row("discord_features", "discord_features", false, "chkDiscord", 0);
    row("discord_activity", "discord_activity", false, "chkDiscordActivity", 0);
    row("discord_networking", "discord_networking", false, "chkClientsServer", 0);
    row("discord_activity_join", "discord_activity_join", true, "chkDiscordActivityJoin", 1);
    // The last two rows store the same word. Together they check that "shield" both ticks its own
    // radio button and unticks the default one.
    row("watershield total", "watershield_format", "total", "radWSFormatTotal", 1);
    row("watershield shield", "watershield_format", "shield", "radWSFormatShield", 1);
    row("watershield shield unchecks breakdown", "watershield_format", "shield",
        "radWSFormatBreakdown", 0);
}

// Loaded at construction and again by every loadSettings.
void TestSettingsDialog::loadSettings()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, name);
    QFETCH(int, shown);

    // Written before the dialog is built, so this half checks loading at construction.
    QSettings().setValue(key, value);
    // Reads a spin box's value, or a button's check state as 1 or 0, so every row compares with
    // one int.
    const auto shownBy = [&name](SettingsDialog &dialog) {
        QWidget *widget = control(dialog, qPrintable(name));
        if (auto *spin = qobject_cast<QSpinBox *>(widget))
            return spin->value();
        return int(qobject_cast<QAbstractButton *>(widget)->isChecked());
    };
    SettingsDialog dialog(nullptr);
    QCOMPARE(shownBy(dialog), shown);

    // Removing the key before building fresh means it starts from its default. Setting the key
    // afterwards and calling loadSettings then checks that a reload applies the same value.
    QSettings().remove(key);
    SettingsDialog fresh(nullptr);
    QSettings().setValue(key, value);
    fresh.loadSettings();
    QCOMPARE(shownBy(fresh), shown);
}

void TestSettingsDialog::absentKeysKeepWhatIsShown()
{
    // Every key starts away from its default, so after the clear it shows which keys keep their
    // old display and which fall back.
    QSettings settings;
    settings.setValue("eelogpath", "/games/EE.log");
    settings.setValue("feedback_font", 20);
    settings.setValue("show_limbs", "false");
    settings.setValue("show_limbs_after_last", "true");
    settings.setValue("streamer_mode", true);
    settings.setValue("limbs_precision", 2);
    settings.setValue("watershield_format", "total");
    SettingsDialog dialog(nullptr);
    // A change made only in the form, never saved. The reload must not undo it, because its key is
    // absent.
    control<QSpinBox>(dialog, "spnFeedbackFont")->setValue(30);
    // Clears the store while the dialog stays open.
    settings.clear();

    dialog.loadSettings();
    // Loaded only when present: each keeps what it showed, an edit too.
    QCOMPARE(pathLabel(dialog), QString("/games/EE.log"));
    QCOMPARE(spinValue(dialog, "spnFeedbackFont"), 30);
    QVERIFY(!checked(dialog, "chkShowLimbs"));
    QVERIFY(checked(dialog, "chkShowLimbsAfterLast"));
    // The others go back to their defaults.
    QVERIFY(!checked(dialog, "chkStreamer"));
    QCOMPARE(spinValue(dialog, "spnLimbsPrec"), 3);
    QVERIFY(checked(dialog, "radWSFormatBreakdown"));
    // The limbs options follow the absent switch, which counts as on, even
    // while its box still shows the old unticked state.
    QVERIFY(control(dialog, "chkShowLimbsAfterLast")->isEnabled());
    QVERIFY(control(dialog, "spnLimbsPrec")->isEnabled());
}

void TestSettingsDialog::unknownWatershieldWord_data()
{
    // Matching is exact: other case, a leading blank, an empty string or an unknown word all count
    // as unknown.
    QTest::addColumn<QVariant>("word");
    QTest::newRow("Total") << QVariant("Total");
    QTest::newRow("SHIELD") << QVariant("SHIELD");
    QTest::newRow("unknown") << QVariant("compact");
    QTest::newRow("empty") << QVariant("");
    QTest::newRow("blank before") << QVariant(" shield");
}

void TestSettingsDialog::unknownWatershieldWord()
{
    QFETCH(QVariant, word);
    QSettings().setValue("watershield_format", word);
    // A new dialog that meets an unknown word shows the breakdown, its default.
    SettingsDialog fresh(nullptr);
    QVERIFY(checked(fresh, "radWSFormatBreakdown"));

    QSettings().setValue("watershield_format", "total");
    SettingsDialog dialog(nullptr);
    QVERIFY(checked(dialog, "radWSFormatTotal"));
    // An open dialog that meets an unknown word on reload keeps its current choice. An absent key,
    // as absentKeysKeepWhatIsShown shows, resets it to breakdown instead.
    QSettings().setValue("watershield_format", word);
    dialog.loadSettings();
    QVERIFY(checked(dialog, "radWSFormatTotal"));
    QVERIFY(!checked(dialog, "radWSFormatBreakdown"));
    QVERIFY(!checked(dialog, "radWSFormatShield"));
    // Save stores the shown choice.
    click(dialog, "btnSave");
    QCOMPARE(stored("watershield_format").toString(), QString("total"));
}

void TestSettingsDialog::showLimbsEnabling_data()
{
    QTest::addColumn<QVariant>("showLimbs");
    QTest::addColumn<bool>("enabled");
    // An invalid QVariant means the key is never written, and an absent switch counts as on.
    QTest::newRow("absent") << QVariant() << true;
    QTest::newRow("true") << QVariant("true") << true;
    QTest::newRow("false") << QVariant("false") << false;
    QTest::newRow("True") << QVariant("True") << false;
}

void TestSettingsDialog::showLimbsEnabling()
{
    QFETCH(QVariant, showLimbs);
    QFETCH(bool, enabled);
    if (showLimbs.isValid())
        QSettings().setValue("show_limbs", showLimbs);
    SettingsDialog dialog(nullptr);
    QCOMPARE(control(dialog, "chkShowLimbsAfterLast")->isEnabled(), enabled);
    QCOMPARE(control(dialog, "spnLimbsPrec")->isEnabled(), enabled);

    // The first state is always the opposite of the start, so each pass really flips the box. The
    // dependent controls must follow both directions of the flip.
    for (const bool on : {!enabled, enabled}) {
        setChecked(dialog, "chkShowLimbs", on);
        QCOMPARE(control(dialog, "chkShowLimbsAfterLast")->isEnabled(), on);
        QCOMPARE(control(dialog, "spnLimbsPrec")->isEnabled(), on);
    }
}

void TestSettingsDialog::discordEnabling()
{
    // With the master feature box off at load, the activity and client boxes start disabled. The
    // join box stays enabled whatever the master box shows.
    QSettings().setValue("discord_features", false);
    SettingsDialog dialog(nullptr);
    QVERIFY(!control(dialog, "chkDiscordActivity")->isEnabled());
    QVERIFY(!control(dialog, "chkClientsServer")->isEnabled());
    QVERIFY(control(dialog, "chkDiscordActivityJoin")->isEnabled());

    setChecked(dialog, "chkDiscord", true);
    QVERIFY(control(dialog, "chkDiscordActivity")->isEnabled());
    QVERIFY(control(dialog, "chkClientsServer")->isEnabled());

    // Unticked by the user: the disabled boxes are still stored as shown.
    setChecked(dialog, "chkClientsServer", false);
    control<QAbstractButton>(dialog, "chkDiscord")->click();
    QVERIFY(!control(dialog, "chkDiscordActivity")->isEnabled());
    QVERIFY(!control(dialog, "chkClientsServer")->isEnabled());
    QVERIFY(control(dialog, "chkDiscordActivityJoin")->isEnabled());
    click(dialog, "btnSave");
    const QMap<QString, QString> file = storedFile();
    QCOMPARE(file.value("discord_features"), QString("false"));
    // The activity box was never touched and is disabled now, yet its shown tick is still stored.
    // chkClientsServer is stored under discord_networking.
    QCOMPARE(file.value("discord_activity"), QString("true"));
    QCOMPARE(file.value("discord_networking"), QString("false"));
    QCOMPARE(file.value("discord_activity_join"), QString("false"));
}

void TestSettingsDialog::saveOrder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("format");

    QTest::newRow("shield, with a path") << "/games/Warframe/EE.log"
                                         << "radWSFormatShield"
                                         << "shield";
    QTest::newRow("total, with a path") << "/games/Warframe/EE.log"
                                        << "radWSFormatTotal"
                                        << "total";
    // An empty path row: Save then writes no eelogpath at all. That is why expected adds the path
    // only when one is given.
    QTest::newRow("breakdown, no path") << ""
                                        << "radWSFormatBreakdown"
                                        << "breakdown";
}

// Every control away from its default, then Save: each key once, in the
// order fixed for Save, with its encoding; the store's file then holds the
// same values.
void TestSettingsDialog::saveOrder()
{
    QFETCH(QString, path);
    QFETCH(QString, radio);
    QFETCH(QString, format);

    SettingsDialog dialog(nullptr);
    QStringList writes;
    // Records each write as key=type:value and then forwards it, so the same Save is checked both
    // for its call order and for the file it leaves.
    dialog.setStoreValue([&writes](QSettings &settings, const QString &key, const QVariant &value) {
        writes << key + '=' + value.typeName() + ':' + value.toString();
        settings.setValue(key, value);
    });
    dialog.setLogFilePath(path);
    control<QSpinBox>(dialog, "spnFeedbackFont")->setValue(20);
    // The after-last and precision controls are set while show_limbs is still ticked and they are
    // enabled. The same goes for the two boxes that chkDiscord disables further down.
    setChecked(dialog, "chkShowLimbsAfterLast", true);
    control<QSpinBox>(dialog, "spnLimbsPrec")->setValue(2);
    setChecked(dialog, "chkShowLimbs", false);
    setChecked(dialog, "chkLockFeedbackButton", false);
    setChecked(dialog, "chkStreamer", true);
    setChecked(dialog, "chkForceLogs", true);
    setChecked(dialog, "chkAutoUpdate", false);
    setChecked(dialog, "chkDiscordActivity", false);
    setChecked(dialog, "chkClientsServer", false);
    setChecked(dialog, "chkDiscord", false);
    setChecked(dialog, "chkDiscordActivityJoin", true);
    control<QRadioButton>(dialog, qPrintable(radio))->setChecked(true);

    click(dialog, "btnSave");
    // Save also closes the dialog as accepted.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    QStringList expected;
    if (!path.isEmpty())
        expected << "eelogpath=QString:" + path;
    expected << "feedback_font=int:20"
             << "show_limbs=QString:false"
             << "show_limbs_after_last=QString:true"
             << "limbs_precision=int:2"
             << "lock_feedback_btn=bool:false"
             << "streamer_mode=bool:true"
             << "force_logs=bool:true"
             << "update_on_start=bool:false"
             << "discord_features=bool:false"
             << "discord_activity=bool:false"
             << "discord_networking=bool:false"
             << "discord_activity_join=bool:true"
             << "watershield_format=QString:" + format;
    QCOMPARE(writes, expected);

    QMap<QString, QString> file;
    // Splits at the first '=' and then keeps everything after the first ':'.
    // "feedback_font=int:20" becomes the key feedback_font with the value 20.
    for (const QString &write : expected)
        file.insert(write.section('=', 0, 0), write.section(':', 1));
    // Since init emptied the store, the file must hold exactly these keys and no others.
    QCOMPARE(storedFile(), file);
}

void TestSettingsDialog::loadThenSave_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("saved");

    // Save writes what the form shows, so whatever loading did to a value is what ends up stored:
    // a clamped font, a default for an absent key, "True" turned into false, an unknown word
    // turned into breakdown.
    QTest::newRow("font 100 saves 64") << "feedback_font" << QVariant(100) << "64";
    QTest::newRow("never stored font saves 8") << "feedback_font" << QVariant() << "8";
    QTest::newRow("precision 0 saves 1") << "limbs_precision" << QVariant(0) << "1";
    QTest::newRow("show_limbs True saves false") << "show_limbs" << QVariant("True") << "false";
    QTest::newRow("watershield Total saves breakdown")
            << "watershield_format" << QVariant("Total") << "breakdown";
    QTest::newRow("path with blanks saves trimmed")
            << "eelogpath" << QVariant("  /games/EE.log \t") << "/games/EE.log";
}

void TestSettingsDialog::loadThenSave()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, saved);
    // An invalid value marks a row that stores nothing before the dialog is built.
    if (value.isValid())
        QSettings().setValue(key, value);
    SettingsDialog dialog(nullptr);
    click(dialog, "btnSave");
    QCOMPARE(storedFile().value(key), saved);
}

void TestSettingsDialog::savedPathHandOver_data()
{
    QTest::addColumn<bool>("pickedInWindow");
    QTest::newRow("two Saves") << false;
    QTest::newRow("picked in the main window first") << true;
}

// Only the first hand-over within one run reaches the main window, and none
// once the user picked a file there; every Save still stores its path.
void TestSettingsDialog::savedPathHandOver()
{
    QFETCH(bool, pickedInWindow);
    QSettings().setValue("eelogpath", "/games/start/EE.log");
    // The window makes its own dialog, and dialogOf reaches it. This is the dialog whose Save
    // hands the path to the window.
    LUMOWindow window(QString(), nullptr);
    SettingsDialog *dialog = LumoTest::dialogOf(window);
    QVERIFY(dialog);
    QString running = "/games/start/EE.log";
    if (pickedInWindow) {
        // A drop on the window counts as a file picked there. After it, the window ignores the
        // path the dialog hands over.
        QVERIFY(dropUrls(window, {QUrl::fromLocalFile("/games/picked/EE.log")}));
        running = "/games/picked/EE.log";
    }

    // Padded on purpose: both the store and the window's label must get the trimmed path.
    dialog->setLogFilePath("  /games/one/EE.log  ");
    click(*dialog, "btnSave");
    QCOMPARE(stored("eelogpath").toString(), QString("/games/one/EE.log"));
    if (!pickedInWindow)
        running = "/games/one/EE.log";
    QCOMPARE(windowPathLabel(window), running);
    // True in both rows: set either by the window's drop or by the first hand-over.
    QVERIFY(window.isLogPathSet());

    dialog->setLogFilePath("/games/two/EE.log");
    click(*dialog, "btnSave");
    QCOMPARE(stored("eelogpath").toString(), QString("/games/two/EE.log"));
    // The second Save still stores its path, but the window keeps the path it had, in both rows.
    QCOMPARE(windowPathLabel(window), running);
}

void TestSettingsDialog::emptiedLabelNotStored()
{
    QSettings().setValue("eelogpath", "/games/start/EE.log");
    LUMOWindow window(QString(), nullptr);
    SettingsDialog *dialog = LumoTest::dialogOf(window);
    // A non-local URL empties the dialog's label, as the "not a local file" row of drop shows.
    QVERIFY(dropUrls(*dialog, {QUrl("https://lumo.example/EE.log")}));
    QCOMPARE(pathLabel(*dialog), QString());
    click(*dialog, "btnSave");
    // Save with an empty label writes no path. The stored path, the window's label and the
    // window's unset state all stay as they were.
    QCOMPARE(storedFile().value("eelogpath"), QString("/games/start/EE.log"));
    QCOMPARE(windowPathLabel(window), QString("/games/start/EE.log"));
    QVERIFY(!window.isLogPathSet());
}

void TestSettingsDialog::drop_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("label");
    const QString folder = QDir::tempPath();
    // An existing folder is accepted and shown as is, even though it is no log file.
    QTest::newRow("a folder") << QList<QUrl> {QUrl::fromLocalFile(folder)} << folder;
    // Of several local files only the first is taken, whatever its extension.
    QTest::newRow("several files: the first")
            << QList<QUrl> {QUrl::fromLocalFile("/logs/first.txt"),
                            QUrl::fromLocalFile("/logs/EE.log")}
            << "/logs/first.txt";
    // When the first URL is not a local file, the label is emptied, even though a later URL is
    // local.
    QTest::newRow("not a local file") << QList<QUrl> {QUrl("https://lumo.example/EE.log"),
                                                      QUrl::fromLocalFile("/logs/EE.log")}
                                      << "";
}

// A drop only changes the label; nothing is stored until Save.
void TestSettingsDialog::drop()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, label);
    QSettings().setValue("eelogpath", "/games/EE.log");
    SettingsDialog dialog(nullptr);
    // dropUrls returns whether the drop was accepted, which is required for every row.
    QVERIFY(dropUrls(dialog, urls));
    QCOMPARE(pathLabel(dialog), label);
    QCOMPARE(storedFile().value("eelogpath"), QString("/games/EE.log"));
}

void TestSettingsDialog::dragWithoutUrlsRefused()
{
    QSettings().setValue("eelogpath", "/games/EE.log");
    SettingsDialog dialog(nullptr);
    QMimeData data;
    data.setText("/logs/EE.log");
    // Data without URLs is refused, and the label keeps the stored path.
    QVERIFY(!dragAndDrop(dialog, &data));
    QCOMPARE(pathLabel(dialog), QString("/games/EE.log"));
}

void TestSettingsDialog::defaultPath()
{
    QString windowDefault;
    {
        LUMOWindow window(QString(), nullptr);
        windowDefault = windowPathLabel(window);
    }
    QCOMPARE(windowDefault, qEnvironmentVariable("XDG_DATA_HOME") + "/Warframe/EE.log");

    QSettings().setValue("eelogpath", "/games/EE.log");
    SettingsDialog dialog(nullptr);
    // Default shows the same path the window uses by default. Like a drop, it stores nothing until
    // Save.
    click(dialog, "btnDefaultPath");
    QCOMPARE(pathLabel(dialog), windowDefault);
    QCOMPARE(storedFile().value("eelogpath"), QString("/games/EE.log"));
}

void TestSettingsDialog::browse_data()
{
    QTest::addColumn<bool>("choose");
    QTest::newRow("cancelled") << false;
    QTest::newRow("file chosen") << true;
}

void TestSettingsDialog::browse()
{
    QFETCH(bool, choose);
    LumoTest::TwoLogs logs;
    QVERIFY(logs.make());
    QSettings().setValue("eelogpath", logs.current);
    SettingsDialog dialog(nullptr);

    // Clicks Browse and answers the file dialog it opens. An empty answer cancels, and the label
    // then keeps the current path.
    const LumoTest::FileDialogSeen seen = LumoTest::answerFileDialog(
            control<QPushButton>(dialog, "btnBrowseLogPath"), choose ? logs.other : QString());
    QVERIFY(seen.closed);
    QCOMPARE(seen.title, QString("EE.log file"));
    // The file dialog opens in the folder that holds the current log.
    QCOMPARE(seen.folder, logs.games.filePath("Warframe"));
    QCOMPARE(seen.filters, QStringList {"Log File (*.log)"});
    // The file dialog is parented to the settings dialog.
    QCOMPARE(seen.parent, &dialog);
    QCOMPARE(pathLabel(dialog), choose ? logs.other : logs.current);
    QCOMPARE(storedFile().value("eelogpath"), logs.current);
}

void TestSettingsDialog::longPathKeepsWidth_data()
{
    QTest::addColumn<QString>("firstFolder");
    QTest::addColumn<int>("length");
    // Length 0 gives the shortest path makeLogOfLength can build, base plus "/EE.log".
    QTest::newRow("short") << QString() << 0;
    QTest::newRow("compatibility layer, 120") << QString() << 120;
    QTest::newRow("138") << QString() << 138;
    QTest::newRow("218") << QString() << 218;
    QTest::newRow("3000") << QString() << 3000;
    // The folder name mixes markup, an entity and two blanks. The path must still show as these
    // very letters and not as formatted text.
    QTest::newRow("markup in a folder name, 218") << QString("<b>x</b>  &amp;") << 218;
}

// Whatever the path's length, the dialog is as wide as with a short one, as
// the program shows it; the label shows what fits and the tool tip the whole
// path, and Save and Browse take the whole path, never the shown one.
void TestSettingsDialog::longPathKeepsWidth()
{
    QFETCH(QString, firstFolder);
    QFETCH(int, length);
    const QString path = makeLogOfLength(files.path(), firstFolder, length);
    QVERIFY(!path.isEmpty());
    // The real style sheet changes fonts and margins and so the width. The guard removes it on
    // every exit, a failed check included, so later tests run unstyled.
    QVERIFY(Lumo::applyStyleSheet());
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });

    // A short path sets the width that every longer path must keep.
    QSettings().setValue("eelogpath", "/g/EE.log");
    SettingsDialog reference(nullptr);
    reference.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reference, bound));
    const int width = reference.width();

    QSettings().setValue("eelogpath", path);
    SettingsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, bound));
    QCOMPARE(dialog.width(), width);
    auto *label = control<QLabel>(dialog, "lblLogFilePath");
    LumoTest::checkShownWhole(label, path);
    // checkShownWhole reports its failures through Qt Test macros, which return only from the
    // helper. This check stops the test at the first failure.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(LumoTest::shownToolTip(label), path);

    // Given while the dialog is open, as Default, Browse or a drop give it.
    reference.setLogFilePath(path);
    // Delivers the layout requests the new text posted, so the width read next takes the change
    // into account.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(reference.width(), width);
    LumoTest::checkShownWhole(control<QLabel>(reference, "lblLogFilePath"), path);
    if (QTest::currentTestFailed())
        return;

    const LumoTest::FileDialogSeen seen =
            LumoTest::answerFileDialog(control<QPushButton>(dialog, "btnBrowseLogPath"), QString());
    QVERIFY(seen.closed);
    // The folder comes from the whole stored path, not from the shortened text the label shows.
    QCOMPARE(seen.folder, QFileInfo(path).absolutePath());
    click(dialog, "btnSave");
    QCOMPARE(stored("eelogpath").toString(), path);
}

// The room a wider dialog gives goes to the path, and the path is cut again
// when the dialog is narrowed back.
void TestSettingsDialog::widerDialogShowsMoreOfPath()
{
    const QString path = makeLogOfLength(files.path(), QString(), 218);
    QVERIFY(!path.isEmpty());
    QSettings().setValue("eelogpath", path);
    SettingsDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, bound));
    auto *label = control<QLabel>(dialog, "lblLogFilePath");
    const QString cut = label->text();
    // At its default width the dialog cannot show all 218 letters, so the label must show a
    // shortened text.
    QVERIFY2(cut != path, qPrintable(cut));
    const QSize size = dialog.size();

    // The pixels the full path still lacks. For example, a path 1500 pixels wide in a label of 600
    // needs 900 more, and the dialog grows by 910, the extra 10 as margin.
    const int missing =
            label->fontMetrics().horizontalAdvance(path) - label->contentsRect().width();
    dialog.resize(size.width() + missing + 10, size.height());
    // A resize takes effect through events, so the label's text is polled until it shows the whole
    // path.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), path, bound);
    QCOMPARE(LumoTest::shownToolTip(label), path);
    dialog.resize(size);
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), cut, bound);
}

// The reset does not wait for Save and survives Cancel; the next overlay no
// longer goes to the old place.
void TestSettingsDialog::resetThenCancel()
{
    QSettings().setValue("feedback_xpos", 300);
    QSettings().setValue("feedback_ypos", 200);
    {
        // Built and destroyed in its own scope. It proves the overlay starts at the stored place
        // before the reset happens.
        Lumo::LiveFeedbackOverlay before(nullptr, false);
        QCOMPARE(before.pos(), QPoint(300, 200));
    }
    SettingsDialog dialog(nullptr);
    // The reset removes both position keys from the file at once, without any Save.
    click(dialog, "btnResetFeedback");
    QVERIFY(!storedFile().contains("feedback_xpos"));
    QVERIFY(!storedFile().contains("feedback_ypos"));

    // A change Cancel must discard, while the reset done earlier stays.
    setChecked(dialog, "chkStreamer", true);
    click(dialog, "btnCancel");
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    const QMap<QString, QString> file = storedFile();
    QVERIFY(!file.contains("feedback_xpos"));
    QVERIFY(!file.contains("feedback_ypos"));
    QVERIFY(!file.contains("streamer_mode"));

    Lumo::LiveFeedbackOverlay after(nullptr, false);
    // Only checks that the overlay no longer opens at the old place, not where it opens instead.
    QVERIFY(after.pos() != QPoint(300, 200));
}

void TestSettingsDialog::updateQuestion_data()
{
    QTest::addColumn<int>("answer");
    // Counts the updater calls the answer adds: Yes starts one, the others none.
    QTest::addColumn<int>("startUpdates");
    // storedFile returns an empty string for an absent key, so only No to All leaves the key in
    // the store.
    QTest::addColumn<QString>("autoUpdate"); // as stored afterwards; empty: absent

    QTest::newRow("Yes") << int(QMessageBox::Yes) << 1 << "";
    QTest::newRow("No") << int(QMessageBox::No) << 0 << "";
    QTest::newRow("No to All") << int(QMessageBox::NoToAll) << 0 << "false";
}

// The question comes also while the dialog is closed. The updater's latest
// version is read in the updater's thread (a blocking call, which passes
// there as an event), and Yes is queued into it.
void TestSettingsDialog::updateQuestion()
{
    QFETCH(int, answer);
    QFETCH(int, startUpdates);
    QFETCH(QString, autoUpdate);

    SettingsDialog dialog(nullptr);
    Question question;
    answerQuestions(dialog, question, QMessageBox::StandardButton(answer));
    // Counts calls that reach the updater during this test.
    LumoTest::UpdaterCalls calls;
    QVERIFY(!dialog.isVisible());
    // By the time the question is asked, the read must have been done.
    const int begunBefore = calls.begun();
    int begunWhenAsked = -1;
    // Runs inside the question box, so it records the count at the moment of asking.
    question.whenAsked = [&] { begunWhenAsked = calls.begun(); };

    // Called directly on a dialog that was never shown. The question must appear anyway.
    dialog.onUpdateAvailable();
    QCOMPARE(question.asked, 1);
    QCOMPARE(question.parent, &dialog);
    QCOMPARE(question.title, QString("Update LUMO"));
    // The text carries the updater's latest version, read here the same way the dialog reads it.
    QCOMPARE(question.text,
             "A new version (" + latestVersionInItsThread()
                     + ") is available, do you want to update to the latest "
                       "version?");
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll);
    QCOMPARE(begunWhenAsked, begunBefore + 1);
    // The test's own read of the version is one more call.
    QCOMPARE(calls.take(), 1 + startUpdates + 1);

    QCOMPARE(storedFile().value("update_on_start"), autoUpdate);
    // Only No to All unticks the auto-update box.
    QCOMPARE(checked(dialog, "chkAutoUpdate"), autoUpdate.isEmpty());
    QVERIFY(!dialog.isVisible());
}

void TestSettingsDialog::noToAllThenCancel()
{
    SettingsDialog dialog(nullptr);
    Question question;
    answerQuestions(dialog, question, QMessageBox::NoToAll);
    dialog.onUpdateAvailable();
    // No to All writes update_on_start = false at once, without waiting for Save.
    QCOMPARE(storedFile().value("update_on_start"), QString("false"));
    click(dialog, "btnCancel");
    // Cancel does not undo what the answer already stored.
    QCOMPARE(storedFile().value("update_on_start"), QString("false"));

    dialog.loadSettings();
    // The reload shows the stored false, and a Save of that form keeps it false.
    QVERIFY(!checked(dialog, "chkAutoUpdate"));
    click(dialog, "btnSave");
    QCOMPARE(storedFile().value("update_on_start"), QString("false"));
    // Ticked again by the user, a Save turns it back on.
    dialog.loadSettings();
    setChecked(dialog, "chkAutoUpdate", true);
    click(dialog, "btnSave");
    QCOMPARE(storedFile().value("update_on_start"), QString("true"));
}

// The window wires the updater's signals to the dialog; they arrive from the
// updater's thread, queued, whether the dialog is open or not.
void TestSettingsDialog::updateSlotsThroughWindow()
{
    LUMOWindow window(QString(), nullptr);
    SettingsDialog *dialog = LumoTest::dialogOf(window);
    Question question;
    answerQuestions(*dialog, question, QMessageBox::No);
    Critical critical;
    recordCriticals(*dialog, critical);
    auto *status = control<QLabel>(*dialog, "lblUpdateStatus");
    auto *check = control<QPushButton>(*dialog, "btnCheckUpdates");
    QCOMPARE(status->text(), QString("No Update Service"));

    // Each emission is queued in the updater's thread, so the label changes only once the event
    // loop has run. Hence every check here polls.
    fromUpdater([](Updater *u) { emit u->updateStatusUpdate("Checking for updates..."); });
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("Checking for updates..."), 30000);
    // A busy updater disables the check button, and the button comes back when the updater is no
    // longer busy.
    fromUpdater([](Updater *u) { emit u->onBusyUpdate(true); });
    QTRY_VERIFY_WITH_TIMEOUT(!check->isEnabled(), 30000);
    fromUpdater([](Updater *u) { emit u->onBusyUpdate(false); });
    QTRY_VERIFY_WITH_TIMEOUT(check->isEnabled(), 30000);

    // An updater error opens one critical box, parented to the dialog, with the title "Update
    // Error" and the error as its text.
    fromUpdater([](Updater *u) { emit u->errorOccurred("Update check failed: no route"); });
    QTRY_COMPARE_WITH_TIMEOUT(critical.texts.size(), 1, 30000);
    QCOMPARE(critical.titles, QStringList {"Update Error"});
    QCOMPARE(critical.texts, QStringList {"Update check failed: no route"});
    QCOMPARE(critical.parents, QList<QWidget *> {dialog});

    // The question comes while the dialog stays hidden. Answered No, it changes nothing in the
    // store.
    fromUpdater([](Updater *u) { emit u->updateAvailable(); });
    QTRY_COMPARE_WITH_TIMEOUT(question.asked, 1, 30000);
    QCOMPARE(question.title, QString("Update LUMO"));
    QVERIFY(!dialog->isVisible());
}

void TestSettingsDialog::checkButtonReachesUpdater()
{
    LUMOWindow window(QString(), nullptr);
    SettingsDialog *dialog = LumoTest::dialogOf(window);
    Critical critical;
    // Recording criticals means any error box the check leads to is captured instead of shown.
    recordCriticals(*dialog, critical);
    LumoTest::UpdaterCalls calls;
    QSignalSpy asked(dialog, &SettingsDialog::checkForUpdate);

    // A click emits the dialog's checkForUpdate once and reaches the updater once. The window's
    // connection carries it there.
    click(*dialog, "btnCheckUpdates");
    QCOMPARE(asked.count(), 1);
    // take counts the calls since the last take, as the second count of 1 shows.
    QCOMPARE(calls.take(), 1);
    // The window's own checkForUpdate reaches the updater as well.
    emit window.checkForUpdate();
    QCOMPARE(calls.take(), 1);
}

void TestSettingsDialog::windowMakesDialog_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no key: the default rule")
            << QVariant() << qEnvironmentVariable("XDG_DATA_HOME") + "/Warframe/EE.log";
    // Letters of a file name here, as stored.
    QTest::newRow("backslashes") << QVariant("C:\\Games\\Warframe\\EE.log")
                                 << "C:\\Games\\Warframe\\EE.log";
}

void TestSettingsDialog::windowMakesDialog()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);
    if (stored.isValid())
        QSettings().setValue("eelogpath", stored);
    LUMOWindow window(QString(), nullptr);
    SettingsDialog *dialog = LumoTest::dialogOf(window);
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(pathLabel(*dialog), shown);
    // The dialog and the window show the same path, whether it comes from the store or from the
    // default rule.
    QCOMPARE(windowPathLabel(window), shown);
    // Made first: the updater's first user comes before anything else.
    const QObjectList children = window.children();
    // The first widget among the window's children must be the dialog. This shows the window
    // builds it before any other widget.
    const auto first = std::find_if(children.begin(), children.end(),
                                    [](QObject *c) { return c->isWidgetType(); });
    QCOMPARE(*first, dialog);
}

// The button reloads the store, then opens the dialog modally.
void TestSettingsDialog::settingsButtonLoadsThenExecs()
{
    LUMOWindow window(QString(), nullptr);
    // Stored after the window and its dialog exist. The dialog can only show these values if the
    // button reloads the store.
    QSettings().setValue("feedback_font", 20);
    QSettings().setValue("eelogpath", "/games/other/EE.log");

    int fontShown = 0;
    QString pathShown;
    bool modal = false;
    // Clicks the settings button, runs the first callback while the modal dialog is open, and then
    // closes it with the second, which presses Cancel.
    QVERIFY(LumoTest::answerModal<SettingsDialog>(
            window.findChild<QPushButton *>("btnSettings"),
            [&](SettingsDialog *open) {
                fontShown = spinValue(*open, "spnFeedbackFont");
                pathShown = pathLabel(*open);
                modal = open->isModal();
            },
            [](SettingsDialog *open) { click(*open, "btnCancel"); }));

    QCOMPARE(fontShown, 20);
    QCOMPARE(pathShown, QString("/games/other/EE.log"));
    QVERIFY(modal);
    // After Cancel the dialog is hidden again but stays owned by the window.
    QVERIFY(!LumoTest::dialogOf(window)->isVisible());
}

void TestSettingsDialog::noCheckAtStartWithoutHost_data()
{
    QTest::addColumn<QVariant>("updateOnStart");
    QTest::newRow("absent") << QVariant();
    // All three rows expect no check, whatever update_on_start holds.
    QTest::newRow("on") << QVariant(true);
    QTest::newRow("off") << QVariant(false);
}

// With no update service configured a check could only fail, at every start.
void TestSettingsDialog::noCheckAtStartWithoutHost()
{
    QFETCH(QVariant, updateOnStart);
    if (updateOnStart.isValid())
        QSettings().setValue("update_on_start", updateOnStart);
    LUMOWindow window(QString(), nullptr);
    QSignalSpy checks(&window, &LUMOWindow::checkForUpdate);
    // checksAtStart counts the window's checkForUpdate emissions at start. Without an update host
    // it must be 0 even with the key on.
    QCOMPARE(LumoTest::checksAtStart(window, checks), 0);
}

// A main that starts a widgets application, as the dialog and window tests need.
LUMO_TEST_MAIN_WIDGETS(TestSettingsDialog)
#include "tst_settingsdialog.moc"
