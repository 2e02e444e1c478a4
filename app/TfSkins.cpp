/*
 * Builds the skin chooser window: fourteen radio items in a button group whose ids are the item
 * indices, an Okay button and a status bar. Checking an item, by the user or through SetItemIndex,
 * loads its skin file through the main window and stores the engine's resulting skin file in the
 * registry.
 */
#include "app/TfSkins.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/TForm1.h"
#include "platform/ProgramFolder.h"
#include "widgets/MMColors.h"
#include "widgets/TMMSpectrum.h"

namespace kelvara {

namespace {

// Indexed by item; SkinPath converts the backslash paths with NativePath.
constexpr std::array<const char*, TfSkins::kSkins> kSkinFiles = {
    "skins\\mxskin56.skn", "skins\\iTunes.skn",    "skins\\macos.skn",    "skins\\mxskin60.skn",
    "skins\\mxskin24.skn", "skins\\mxskin28.skn",  "skins\\mxskin29.SKN", "skins\\mxskin30.skn",
    "skins\\mxskin35.skn", "skins\\mxskin40.skn",  "skins\\mxskin47.skn", "skins\\mxskin56.skn",
    "skins\\mxskin59.skn", "skins\\mxskin67.skn"};

}  // namespace

const std::array<const char*, TfSkins::kSkins>& TfSkins::SkinFiles() { return kSkinFiles; }

TfSkins::TfSkins(TForm1& main, QString programFolder, QWidget* parent)
    : QDialog(parent), main_(main), programFolder_(std::move(programFolder)) {
  if (programFolder_.isEmpty()) programFolder_ = QString::fromStdString(platform::ProgramFolder());
  setObjectName(QStringLiteral("fSkins"));
  setWindowTitle(QStringLiteral("Bars preference"));
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  rg_skin = new QGroupBox(QStringLiteral(" Program Skins "), this);
  rg_skin->setObjectName(QStringLiteral("rg_skin"));
  group_ = new QButtonGroup(this);
  auto* grid = new QGridLayout(rg_skin);
  grid->setHorizontalSpacing(28);
  grid->setVerticalSpacing(6);
  // Two columns, filled top to bottom: Skin1 .. Skin7 left, Skin8 .. Skin14 right.
  constexpr int rows = (kSkins + 1) / 2;
  // With rows = 7, item i goes to row i % 7, column i / 7, so Skin8 (i = 7) starts the right
  // column at row 0.
  for (int i = 0; i < kSkins; ++i) {
    auto* b = new QRadioButton(QStringLiteral("Skin%1").arg(i + 1), rg_skin);
    b->setObjectName(QStringLiteral("rg_skin%1").arg(i + 1));
    // The id equals the index, so checkedId() is the item index.
    group_->addButton(b, i);
    grid->addWidget(b, i % rows, i / rows);
    rg_skinItems[size_t(i)] = b;
  }
  // Checked before the toggle handler is connected, so building the window loads no skin and
  // writes nothing.
  rg_skinItems[0]->setChecked(true);

  Button2 = new QPushButton(QStringLiteral("Okay"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setDefault(true);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  StatusText = new QLabel(QStringLiteral("Program Skins "), StatusBar1);
  StatusText->setObjectName(QStringLiteral("StatusText"));
  StatusBar1->addWidget(StatusText, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(Button2);
  buttons->addStretch(1);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(14, 10, 14, 6);
  body->setSpacing(10);
  body->addWidget(rg_skin);
  rg_skin->setMinimumWidth(240);  // room for the caption in the title bar
  body->addLayout(buttons);

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(4);
  v->addLayout(body);
  v->addWidget(StatusBar1);
  v->setSizeConstraint(QLayout::SetFixedSize);

  // A change of the selection, by the user or by code.
  connect(group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    // A change toggles two buttons, the old one off and the new one on; only the one turned on
    // triggers a load.
    if (checked) rg_skinClick();
  });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

QString TfSkins::SkinPath(int item) const {
  if (item < 0 || item >= kSkins) return {};
  return programFolder_ + QLatin1Char('/') + QString::fromStdString(platform::NativePath(kSkinFiles[size_t(item)]));
}

int TfSkins::ItemIndex() const { return group_->checkedId(); }

void TfSkins::SetItemIndex(int item) {
  if (item < 0 || item >= kSkins) return;
  // Checking an item that is already checked emits no toggle, so it does not reload.
  rg_skinItems[size_t(item)]->setChecked(true);
}

void TfSkins::rg_skinClick() {
  const int item = ItemIndex();
  if (item < 0) return;
  // A skin that cannot be loaded is ignored: the engine keeps its current one, and
  // that is what the registry receives.
  main_.Skins().LoadSkin(SkinPath(item));
  // Stores the engine's current file, not the requested path, so a failed load stores the skin
  // still in use.
  main_.Settings().Registry().WriteSkin(main_.Skins().SkinFile().toStdString());
}

void TfSkins::Button2Click() {
  // The analyzer on black; its scale text stays readable on it.
  main_.specBars->SetColor(clBlack);
  main_.specBars->SetScaleTextColor(clSilver);
  close();
}

void TfSkins::showEvent(QShowEvent* e) {
  // Runs only for a show() from code, not for a show from the window system; the size is settled
  // first so centring uses the final rect.
  if (!e->spontaneous()) {
    adjustSize();
    // Centred on the main window when it is visible, otherwise on the screen's available area; an
    // invalid area leaves the position alone.
    const QRect area = main_.isVisible() ? main_.frameGeometry() : (screen() ? screen()->availableGeometry() : QRect());
    if (area.isValid()) move(area.center() - rect().center());
  }
  QDialog::showEvent(e);
}

}  // namespace kelvara
