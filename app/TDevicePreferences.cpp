/*
 * Builds a fixed-size preferences dialog with one "Audio" tab that holds the output device list,
 * three callback-mode buttons and two sample-rate buttons, and fills it each time the program
 * shows it. FormShow reads DeviceCount, DeviceName, CurrentDevice and CurrentCallBackMode, so
 * these must be set before the dialog is shown. A combo row is the device id plus one, and
 * SelectedDevice undoes that offset. The callback buttons share one group box, so Qt's
 * auto-exclusivity keeps at most one of them checked. The rate buttons sit in a QButtonGroup,
 * whose exclusivity ShowSampleRate lifts for a moment to clear both.
 */
#include "app/TDevicePreferences.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kelvara {

TDevicePreferences::TDevicePreferences(const TTexts& texts, QWidget* parent) : QDialog(parent) {
  setObjectName(QString::fromLatin1(texts.objectName));
  setWindowTitle(QString::fromLatin1(texts.caption));
  // A fixed dialog border: no resizing, no minimise or maximise.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  PageControl1->addTab(TabSheet1, QStringLiteral("Audio"));

  // --- the device ---
  GroupDevice = new QGroupBox(QString::fromLatin1(texts.deviceGroup), TabSheet1);
  GroupDevice->setObjectName(QStringLiteral("GroupDevice"));
  LabelDevice = new QLabel(QString::fromLatin1(texts.deviceText), GroupDevice);
  LabelDevice->setObjectName(QStringLiteral("LabelDevice"));
  PlayCombo = new QComboBox(GroupDevice);
  PlayCombo->setObjectName(QStringLiteral("PlayCombo"));
  PlayCombo->setEditable(false);
  // The 340-pixel minimum keeps short device names from shrinking the group, and AdjustToContents
  // widens the combo for longer ones.
  PlayCombo->setMinimumWidth(340);
  PlayCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  LabelDevice->setBuddy(PlayCombo);
  auto* deviceBox = new QVBoxLayout(GroupDevice);
  deviceBox->setSpacing(6);
  deviceBox->addWidget(LabelDevice);
  deviceBox->addWidget(PlayCombo);

  // --- the callback mode ---
  GroupCallback = new QGroupBox(QString::fromLatin1(texts.callbackGroup), TabSheet1);
  GroupCallback->setObjectName(QStringLiteral("GroupCallback"));
  LabelCallback1 = new QLabel(QStringLiteral("Select the callback method to be used"), GroupCallback);
  LabelCallback1->setObjectName(QStringLiteral("LabelCallback1"));
  LabelCallback2 = new QLabel(QStringLiteral("Changing this may improve stability of playback"), GroupCallback);
  LabelCallback2->setObjectName(QStringLiteral("LabelCallback2"));
  radioWindow = new QRadioButton(QStringLiteral("Window"), GroupCallback);
  radioWindow->setObjectName(QStringLiteral("radioWindow"));
  radioThread = new QRadioButton(QStringLiteral("Thread"), GroupCallback);
  radioThread->setObjectName(QStringLiteral("radioThread"));
  radioInterrupt = new QRadioButton(QStringLiteral("Interrupt"), GroupCallback);
  radioInterrupt->setObjectName(QStringLiteral("radioInterrupt"));
  radioInterrupt->setToolTip(QStringLiteral("Buffers are handled directly on the sound card's thread"));
  auto* modes = new QHBoxLayout;
  modes->setSpacing(24);
  modes->addWidget(radioWindow);
  modes->addWidget(radioThread);
  modes->addWidget(radioInterrupt);
  modes->addStretch(1);
  auto* callbackBox = new QVBoxLayout(GroupCallback);
  callbackBox->setSpacing(4);
  callbackBox->addWidget(LabelCallback1);
  callbackBox->addWidget(LabelCallback2);
  callbackBox->addSpacing(4);
  callbackBox->addLayout(modes);

  // --- the sample rate ---
  rg_sample = new QGroupBox(QStringLiteral("  Samplerate  "), TabSheet1);
  rg_sample->setObjectName(QStringLiteral("rg_sample"));
  auto* rates = new QVBoxLayout(rg_sample);
  // Button ids 0 and 1 match both the rg_sampleItems slot and the index SampleItem returns.
  auto* rateGroup = new QButtonGroup(rg_sample);
  rateGroup->setObjectName(QStringLiteral("rg_sampleGroup"));
  const char* rateTexts[2] = {"44100 Hz", "48000 Hz"};
  for (int i = 0; i < 2; ++i) {
    auto* b = new QRadioButton(QString::fromLatin1(rateTexts[i]), rg_sample);
    b->setObjectName(QStringLiteral("rg_sample%1").arg(i));
    rateGroup->addButton(b, i);
    rates->addWidget(b);
    rg_sampleItems[size_t(i)] = b;
  }
  // 48000 Hz stays checked until ShowSampleRate reports another rate.
  rg_sampleItems[1]->setChecked(true);

  auto* page = new QVBoxLayout(TabSheet1);
  page->setContentsMargins(10, 10, 10, 10);
  page->setSpacing(10);
  page->addWidget(GroupDevice);
  page->addWidget(GroupCallback);
  page->addWidget(rg_sample, 0, Qt::AlignLeft);
  page->addStretch(1);

  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(10, 10, 10, 10);
  v->setSpacing(10);
  v->addWidget(PageControl1);
  v->addLayout(buttons);
  // SetFixedSize pins the dialog to its layout's size hint, so it keeps the fixed border that the
  // window flags ask for and still follows a combo widened by longer names.
  v->setSizeConstraint(QLayout::SetFixedSize);

  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TDevicePreferences::FormShow() {
  // 1. The device list, with the element's device selected.
  PlayCombo->clear();
  const int count = DeviceCount ? DeviceCount() : 0;
  if (count > 0) {
    // Rows are filled from MapperId up to count - 1, so row k names device MapperId + k.
    for (TMMDeviceId id = MapperId; id < count; ++id)
      PlayCombo->addItem(QString::fromStdString(DeviceName ? DeviceName(id) : std::string()));
    // A current device whose row lies outside the list gives -1, and then no row is selected.
    const int index = CurrentDevice() + 1;
    PlayCombo->setCurrentIndex(index >= 0 && index < PlayCombo->count() ? index : -1);
  }
  // 2. Every callback mode can be chosen on this platform.
  radioInterrupt->setEnabled(true);
  // 3. The element's callback mode.
  switch (CurrentCallBackMode()) {
    case cmWindow: radioWindow->setChecked(true); break;
    // cmCallback is the mode the "Interrupt" button stands for.
    case cmCallback: radioInterrupt->setChecked(true); break;
    case cmThread: radioThread->setChecked(true); break;
  }
}

void TDevicePreferences::btnCancelClick() { reject(); }

// With no row selected, currentIndex is -1 and the result is -2.
TMMDeviceId TDevicePreferences::SelectedDevice() const { return PlayCombo->currentIndex() - 1; }

TMMCBMode TDevicePreferences::SelectedCallBackMode() const {
  if (radioWindow->isChecked()) return cmWindow;
  if (radioThread->isChecked()) return cmThread;
  // The result is cmCallback when Interrupt is checked, and also when no button is checked.
  return cmCallback;
}

int TDevicePreferences::SampleItem() const {
  for (int i = 0; i < 2; ++i)
    if (rg_sampleItems[size_t(i)]->isChecked()) return i;
  // -1 is returned only after ShowSampleRate has cleared both buttons.
  return -1;
}

void TDevicePreferences::ShowSampleRate(int rate) {
  auto* group = rg_sampleItems[0]->group();
  if (rate == 44100 || rate == 48000) {
    rg_sampleItems[rate == 44100 ? 0 : 1]->setChecked(true);
  } else if (group) {
    // Neither item: none is checked.
    group->setExclusive(false);
    for (QRadioButton* b : rg_sampleItems) b->setChecked(false);
    group->setExclusive(true);
  }
}

void TDevicePreferences::showEvent(QShowEvent* e) {
  // Spontaneous shows, such as the window system restoring a minimised dialog, skip the refill, so
  // choices the user has not yet confirmed stay.
  if (!e->spontaneous()) FormShow();
  QDialog::showEvent(e);
}

}  // namespace kelvara
