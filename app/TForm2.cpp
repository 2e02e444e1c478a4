/*
 * Builds the non-modal, always-on-top introduction dialog: a heading, seven hint labels, a "New"
 * block of four labels and a Close button, all stacked in one vertical layout. The constructor
 * does all of the construction, and MakeLabel gives every label the same ownership, object name
 * and plain-text format. ShowCentered sizes the dialog to its content before centring and showing
 * it.
 */
#include "app/TForm2.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/ScreenPlacement.h"

namespace kelvara {

namespace {

// The label is created with parent as its owner, so Qt deletes it with the dialog; the object name
// lets style sheets and lookups by name find it.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setTextFormat(Qt::PlainText);  // an "&" is shown as it is
  return l;
}

}  // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Step by step "));
  // A stay-on-top tool window with no border icons.
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // Non-modal, so the main window stays usable while the hints are open.
  setModal(false);

  Label1 = MakeLabel(this, "Label1", QStringLiteral("Introduction to use the Kelvara 2010"));
  QFont heading = Label1->font();
  // The heading is 1.8 times the skin's default size, for example a 10-point default becomes 18
  // points.
  heading.setPointSizeF(heading.pointSizeF() * 1.8);
  heading.setBold(true);
  Label1->setFont(heading);
  // The heading is red in every skin.
  Label1->setStyleSheet(QStringLiteral("color: #ff2020;"));

  Label2 = MakeLabel(this, "Label2", QStringLiteral("1. select your Output and Input in the Soundcard menu"));
  Label3 = MakeLabel(this, "Label3",
                     QStringLiteral("2. open the Wave Mp3 Player in the Wav &Mp3 menu (or press 'W' key)"));
  Label4 = MakeLabel(this, "Label4", QStringLiteral("3. load a wave or mp3 file with the BLUE Eject button"));
  Label5 = MakeLabel(this, "Label5", QStringLiteral("4. press the play button"));
  Label6 = MakeLabel(this, "Label6",
                     QStringLiteral("5. go back the Equalizer and activate the Compressor/ Limiter and Enhancer."));
  Label7 = MakeLabel(this, "Label7",
                     QStringLiteral("6. check and uncheck the Auto correct checkbox, to see the difference "
                                    "(deactivation means: do it manually)"));
  Label8 = MakeLabel(this, "Label8",
                     QStringLiteral("7. play with the EQ ON and EQ OFF button and the Compressor checkbox to hear "
                                    "the difference"));
  // Only hint 7 is bold; copying the label's own font keeps the skin's family and size.
  QFont bold = Label8->font();
  bold.setBold(true);
  Label8->setFont(bold);

  Label9 = MakeLabel(this, "Label9", QStringLiteral("New"));
  QFont news = Label9->font();
  news.setBold(true);
  // Bold and 1.3 times the default, so a 10-point font becomes 13 points, smaller than the
  // heading.
  news.setPointSizeF(news.pointSizeF() * 1.3);
  Label9->setFont(news);
  Label10 = MakeLabel(this, "Label10",
                      QStringLiteral("in this version is the Batch restoration Tool. It can restore all your Mp3 Files"));
  Label11 = MakeLabel(this, "Label11", QStringLiteral("with the Settings of the Compressor/Limiter/Enhancer !!!"));
  Label12 = MakeLabel(this, "Label12",
                      QStringLiteral("Also new is the Mixer Play List, where you can select all your Mp3 files. "));

  Button1 = new QPushButton(QStringLiteral("Close"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  connect(Button1, &QPushButton::clicked, this, &QDialog::close);

  // Giving the dialog as parent installs the layout on it; the order of the add calls is the order
  // from top to bottom.
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(20, 16, 20, 14);
  box->setSpacing(6);
  box->addWidget(Label1);
  box->addSpacing(8);
  // The initializer list keeps the hints in their numbered order.
  for (QLabel* l : {Label2, Label3, Label4, Label5, Label6, Label7, Label8}) box->addWidget(l);
  box->addSpacing(10);
  box->addWidget(Label9);
  for (QLabel* l : {Label10, Label11, Label12}) box->addWidget(l);
  box->addSpacing(8);
  // Stretch 0 with right alignment keeps the button at its own size on the right instead of
  // spanning the width.
  box->addWidget(Button1, 0, Qt::AlignRight);
}

void TForm2::ShowCentered() {
  // adjustSize comes first so the centring below uses the size the layout needs rather than an
  // earlier size.
  adjustSize();
  MoveToScreenCentre(*this);
  show();
}

}  // namespace kelvara
