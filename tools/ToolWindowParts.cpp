/*
 * Builds the shared pieces of the small file-tool windows. Each Make function creates a widget
 * owned by its parent and gives it an object name. The gauge and file labels also get kNameWidth
 * as their minimum width. OnClick wraps a click handler so that anything it throws goes to the
 * application's error handler. LayOut stacks a grid of fields above a row of buttons pushed to the
 * right.
 */
#include "tools/ToolWindowParts.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/MessageBox.h"

namespace kelvara::tools {

QProgressBar* MakeGauge(QWidget* parent, const char* name) {
  auto* g = new QProgressBar(parent);
  g->setObjectName(QString::fromLatin1(name));
  // The gauge counts in percent, so callers pass 0 to 100; it starts empty.
  g->setRange(0, 100);
  g->setValue(0);
  g->setMinimumWidth(kNameWidth);
  return g;
}

QLabel* MakeFileLabel(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setMinimumWidth(kNameWidth);
  // A long name is shortened, not allowed to widen the window.
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return l;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption) {
  auto* b = new QPushButton(QString::fromLatin1(caption), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

void OnClick(QPushButton* button, std::function<void()> handler) {
  // The button is the connection's context object, so the lambda, with the handler moved into it,
  // goes away when the button is destroyed.
  QObject::connect(button, &QPushButton::clicked, button, [handler = std::move(handler)] {
    try {
      handler();
    } catch (...) {
      // Catching everything keeps an exception from leaving the slot into Qt's event delivery; the
      // handler receives it as a std::exception_ptr.
      platform::HandleException(std::current_exception());
    }
  });
}

void ShowFileName(QLabel* label, const QString& path, const QString& suffix) {
  const QString name = QFileInfo(path).fileName() + suffix;
  // The width is at least kNameWidth, so a label not yet laid out, whose width is still small,
  // elides to 300 pixels; ElideMiddle keeps the start and the extension visible.
  label->setText(label->fontMetrics().elidedText(name, Qt::ElideMiddle, std::max(label->width(), kNameWidth)));
  label->setToolTip(QDir::toNativeSeparators(path));
}

void LayOut(QDialog* dialog, QGridLayout* fields, std::initializer_list<QPushButton*> buttons) {
  fields->setHorizontalSpacing(12);
  fields->setVerticalSpacing(8);
  auto* row = new QHBoxLayout;
  // The stretch added before the buttons takes the free space, so the buttons sit at the right end
  // of the row.
  row->addStretch(1);
  for (QPushButton* b : buttons) row->addWidget(b);
  // Creating the box with the dialog as parent installs it as the dialog's layout, and addLayout
  // then takes over both inner layouts.
  auto* box = new QVBoxLayout(dialog);
  box->setContentsMargins(14, 14, 14, 12);
  box->setSpacing(14);
  box->addLayout(fields);
  box->addLayout(row);
  dialog->setMinimumWidth(440);
}

}  // namespace kelvara::tools
