/*
 * Shows two stored switches as check boxes and writes them back together when the user confirms.
 * The constructor builds the widgets first and then loads the stored values into them; okClicked()
 * reads the boxes, stores them and closes the dialog. All visible texts are set in
 * retranslateUi(), which runs once at the end of the setup and again whenever the application's
 * language changes.
 */
#include "update/qvpreferencesdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QVBoxLayout>

#include "update/settings_keys.h"
#include "update/update_trace.h"

QvPreferencesDialog::QvPreferencesDialog()
{
    // Must come first: it creates the check boxes that the next lines set.
    setupUi(this);
    tooltipCheckBox->setChecked(qvsettings::tooltipPreference());
    autoUpdateCheckBox->setChecked(qvsettings::autoUpdatePreference());
}

void QvPreferencesDialog::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("QvPreferencesDialog"));
    // A title bar without close or resize buttons: the dialog ends with OK or Cancel.
    dialog->setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    dialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    dialog->setModal(true);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));

    miscGroup = new QGroupBox(dialog);
    miscGroup->setObjectName(QStringLiteral("miscGroup"));
    tooltipCheckBox = new QCheckBox(miscGroup);
    tooltipCheckBox->setObjectName(QStringLiteral("tooltipCheckBox"));
    autoUpdateCheckBox = new QCheckBox(miscGroup);
    autoUpdateCheckBox->setObjectName(QStringLiteral("autoUpdateCheckBox"));
    auto* groupLayout = new QVBoxLayout(miscGroup);
    groupLayout->addWidget(tooltipCheckBox);
    groupLayout->addWidget(autoUpdateCheckBox);

    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(miscGroup);
    layout->addWidget(buttonBox);

    // Needs the group and both check boxes to exist, because it sets their texts through the
    // members.
    retranslateUi(dialog);
    // OK goes through okClicked() so that the values are stored before the dialog closes; Cancel
    // goes straight to reject().
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QvPreferencesDialog::okClicked);
    connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

void QvPreferencesDialog::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(tr("Preferences"));
    miscGroup->setTitle(tr("Misc."));
    tooltipCheckBox->setText(tr("Enable Tooltips"));
    autoUpdateCheckBox->setText(tr("Enable Auto-Update"));
}

void QvPreferencesDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Qt sends this event when a translator is installed or removed; without it an open dialog
    // would keep the old language.
    if (event->type() == QEvent::LanguageChange)
        retranslateUi(this);
}

void QvPreferencesDialog::okClicked()
{
    const qvupdate::TraceScope trace("VQ-QvPreferencesDialog::okClicked()");
    qvsettings::storePreferences(tooltipCheckBox->isChecked(), autoUpdateCheckBox->isChecked());
    accept();
}
