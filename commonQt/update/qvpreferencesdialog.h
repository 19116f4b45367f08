// The preferences: the two switches the user can change, tooltips and the
// automatic update check, kept in the editor's settings store. OK stores both,
// Cancel stores nothing.
#pragma once

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QEvent;
class QGroupBox;

class QvPreferencesDialog : public QDialog {
    Q_OBJECT

public:
    QvPreferencesDialog();

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);

public slots:
    void okClicked();

protected:
    void changeEvent(QEvent* event) override;

private:
    QDialogButtonBox* buttonBox = nullptr;
    QGroupBox* miscGroup = nullptr;
    QCheckBox* tooltipCheckBox = nullptr;
    QCheckBox* autoUpdateCheckBox = nullptr;
};
