/*
 * A frameless, always-on-top dialog for picking, saving and deleting equalizer presets in an
 * editable combo box. Every change of the text goes through ComboBox1Change, which loads a listed
 * preset into the fader bank through the preset store and passes the upper-case text to
 * OnPresetText. Saving and deleting go to the store, and the list is then rebuilt by FillCombo,
 * which keeps the shown text and blocks signals so that rebuilding loads nothing. Any close event
 * writes the selected index to the settings. The dialog keeps references to the store, the fader
 * bank and the settings, so those must outlive it.
 */
#include "app/TFrmLoad.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/TPresetStore.h"
#include "app/TProgramSettings.h"
#include "platform/MessageBox.h"

namespace kelvara {

TFrmLoad::TFrmLoad(TPresetStore& presets, TFaderBank& faders, const TProgramSettings& registry, QWidget* parent)
    : QDialog(parent), presets_(presets), faders_(faders), registry_(registry) {
  setObjectName(QStringLiteral("FrmLoad"));
  setWindowTitle(QStringLiteral("Save/Load Equalizer Presets"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  // Without a frame, the panel paints its own palette background behind the widgets.
  panel->setAutoFillBackground(true);
  Label1 = new QLabel(QStringLiteral("Load Equalizer Preset"), panel);
  Label1->setObjectName(QStringLiteral("Label1"));
  QFont title = Label1->font();
  title.setBold(true);
  title.setPointSizeF(title.pointSizeF() * 1.25);
  Label1->setFont(title);

  ComboBox1 = new QComboBox(panel);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setEditable(true);
  // Pressing Enter does not add the typed name to the list; names are added only by Save, through
  // the store.
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setMinimumWidth(220);
  // This runs before the editTextChanged connection below, so the initial text neither loads a
  // preset nor reaches OnPresetText.
  ComboBox1->setEditText(QStringLiteral("Eq Setup Flat"));

  btnSave = new QPushButton(QStringLiteral("Save"), panel);
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnSave->setToolTip(QStringLiteral("Save Preset"));
  btnDelComb = new QPushButton(QStringLiteral("Delete"), panel);
  btnDelComb->setObjectName(QStringLiteral("btnDelComb"));
  btnDelComb->setToolTip(QStringLiteral("Delete Preset"));
  BntClose = new QPushButton(QStringLiteral("&Close"), panel);
  BntClose->setObjectName(QStringLiteral("BntClose"));

  auto* row = new QHBoxLayout;
  // Stretch 1 gives any extra width to the combo box.
  row->addWidget(ComboBox1, 1);
  row->addWidget(btnSave);
  row->addWidget(btnDelComb);
  auto* inner = new QVBoxLayout(panel);
  inner->setContentsMargins(16, 12, 16, 12);
  inner->setSpacing(10);
  inner->addWidget(Label1);
  inner->addLayout(row);
  inner->addWidget(BntClose, 0, Qt::AlignRight);
  auto* outer = new QVBoxLayout(this);
  // Zero margins let the panel fill the whole dialog.
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(panel);

  // Typed or chosen: every change of the text.
  connect(ComboBox1, &QComboBox::editTextChanged, this, [this] { ComboBox1Change(); });
  connect(btnSave, &QPushButton::clicked, this, [this] { btnSaveClick(); });
  connect(btnDelComb, &QPushButton::clicked, this, [this] { btnDelCombClick(); });
  connect(BntClose, &QPushButton::clicked, this, [this] { BntCloseClick(); });
}

void TFrmLoad::FillCombo() {
  // The text is saved first because clear() empties the edit field.
  const QString text = ComboBox1->currentText();
  // The blocker keeps clear, addItem and setEditText from emitting editTextChanged, which would
  // otherwise load presets and update the LED label while the list is rebuilt.
  const QSignalBlocker quiet(ComboBox1);
  ComboBox1->clear();
  for (const std::string& name : presets_.Names()) ComboBox1->addItem(QString::fromStdString(name));
  // No entry is selected, and the earlier text is put back: after deleting "Rock", the field still
  // shows "Rock" while currentIndex is -1.
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->setEditText(text);
}

void TFrmLoad::LoadList() {
  presets_.LoadList();
  FillCombo();
}

void TFrmLoad::SelectIndex(int index) {
  // An out-of-range index means no selection, for example a stored 5 with three presets selects
  // nothing.
  if (index < 0 || index >= ComboBox1->count()) index = -1;
  {
    // The scoped blocker silences setCurrentIndex, so ComboBox1Change runs exactly once, even if
    // the index did not change.
    const QSignalBlocker quiet(ComboBox1);
    ComboBox1->setCurrentIndex(index);
  }
  ComboBox1Change();
}

void TFrmLoad::ComboBox1Change() {
  const QString text = ComboBox1->currentText();
  // Empty text neither loads a preset nor updates the label.
  if (text.isEmpty()) return;
  // Only listed names load; unlisted text still reaches OnPresetText, so the label follows the
  // typing.
  if (presets_.IndexOf(text.toStdString()) >= 0) {
    try {
      presets_.LoadFaders(text.toStdString(), faders_);
    } catch (...) {
      // A preset that cannot be read leaves the sliders as they are.
    }
  }
  if (OnPresetText) OnPresetText(text.toUpper());
}

void TFrmLoad::btnSaveClick() {
  const std::string name = ComboBox1->currentText().toStdString();
  // The list is rebuilt and the name selected only when the store reports success; a failed save
  // changes nothing here.
  if (presets_.SaveFaders(name, faders_)) {
    FillCombo();
    // Selecting the saved name with signals blocked avoids reloading the preset that was just
    // saved.
    const QSignalBlocker quiet(ComboBox1);
    ComboBox1->setCurrentIndex(presets_.IndexOf(name));
  }
}

void TFrmLoad::btnDelCombClick() {
  const std::string text = "Delete the Preset: \"" + ComboBox1->currentText().toStdString() + "\" !";
  // Any answer other than Yes leaves the list unchanged.
  if (platform::ShowMessageBox(text, "Kelvara 2010", platform::mtInformation, platform::mbYesNo) != platform::mrYes)
    return;
  presets_.Delete(ComboBox1->currentIndex());
  FillCombo();
}

void TFrmLoad::BntCloseClick() { close(); }

// The stored value is the selected index, which is -1 when no entry is selected; SelectIndex turns
// an out-of-range value into no selection at the next start.
void TFrmLoad::FormClose() { registry_.WritePresets(ComboBox1->currentIndex()); }

void TFrmLoad::closeEvent(QCloseEvent* e) {
  // FormClose runs before the base handler, so the index is written for any close event that
  // reaches the dialog, not only for the Close button.
  FormClose();
  QDialog::closeEvent(e);
}

}  // namespace kelvara
