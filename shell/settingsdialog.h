#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QVariant>

#include <functional>

class QDragEnterEvent;
class QDropEvent;
class QSettings;

namespace Ui {
class SettingsDialog;
}

namespace Lumo {

// The modal window in which the user edits the settings store; it also shows
// what the updater reports and asks whether to install a newer version.
class SettingsDialog final : public QDialog
{
    Q_OBJECT

public:
    // The dialog's two message boxes and the writes of Save go through these,
    // so that tests can answer a box without its modal loop and see the order
    // of the writes, which the store's file does not keep.
    using QuestionBox = std::function<QMessageBox::StandardButton(
            QWidget *parent, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons)>;
    using CriticalBox =
            std::function<void(QWidget *parent, const QString &title, const QString &text)>;
    using StoreValue =
            std::function<void(QSettings &settings, const QString &key, const QVariant &value)>;

    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    void loadSettings();
    void setLogFilePath(const QString &path);

    void setQuestionBox(QuestionBox box) { questionBox = std::move(box); }
    void setCriticalBox(CriticalBox box) { criticalBox = std::move(box); }
    void setStoreValue(StoreValue store) { storeValue = std::move(store); }

signals:
    void checkForUpdate();

public slots:
    void onUpdateStatusUpdate(QString status);
    void onUpdateAvailable();
    void onUpdaterError(QString err);
    void lockUpdateBtn(bool busy);

private slots:
    void on_btnSave_clicked();
    void on_btnCancel_clicked();
    void on_btnBrowseLogPath_clicked();
    void on_btnDefaultPath_clicked();
    void on_btnResetFeedback_clicked();
    void on_chkShowLimbs_toggled(bool checked);
    void on_chkDiscord_stateChanged(int);
    void on_btnCheckUpdates_clicked();
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private:
    void setLimbsOptionsEnabled(bool enabled);

    Ui::SettingsDialog *ui = nullptr;
    QSettings *settings = nullptr;
    QuestionBox questionBox;
    CriticalBox criticalBox;
    StoreValue storeValue;
};

} // namespace Lumo
