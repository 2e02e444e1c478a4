// dsp_enh_config: the settings dialog of the Compressor/Limiter/Enhancer. A separate
// library so that the plug-in itself needs no display and no Qt; dsp_enh loads it
// only when the host runs a Qt application.

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSlider>
#include <QThread>
#include <QVBoxLayout>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The names are compared exactly, so only these two spellings get a check box; every other name
// becomes a 0..100 slider row.
bool IsSwitch(const char* name) { return !std::strcmp(name, "Boosted") || !std::strcmp(name, "Window State"); }
// A substring test, so both spellings in the setting names ("Ambience Range", "Drum Bass range")
// mark a row as a range row, which the "Window State" box hides or shows.
bool IsRange(const char* name) { return std::strstr(name, "ange") != nullptr; }

}  // namespace

// values: the twelve settings in registry order, changed in place on OK. Returns 1
// on OK, 0 on Cancel, -1 when no widget application runs on this thread.
extern "C" __attribute__((visibility("default"))) int32_t dsp_enh_config_dialog(int32_t* values,
                                                                                 const char* const* names,
                                                                                 int32_t count) {
  // qobject_cast yields null when the instance is only a QCoreApplication, so a console host gets
  // -1 without any widget being built.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || QThread::currentThread() != app->thread() || !values || !names) return -1;

  // The dialog lives on the stack; the layouts and widgets made with new become its children and
  // are deleted with it on return.
  QDialog dlg;
  dlg.setObjectName("EnhancerSettings");
  dlg.setWindowTitle("Compressor/Limiter/Enhancer");
  auto* layout = new QVBoxLayout(&dlg);
  auto* form = new QFormLayout;
  layout->addLayout(form);

  // Both vectors are indexed like values, and each index fills at most one of them, so the
  // read-back after OK knows which widget kind holds that setting.
  std::vector<QSlider*> sliders(static_cast<size_t>(count), nullptr);
  std::vector<QCheckBox*> boxes(static_cast<size_t>(count), nullptr);
  std::vector<QWidget*> rangeRows;
  QCheckBox* expand = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const char* name = names[i];
    if (IsSwitch(name)) {
      auto* box = new QCheckBox(!std::strcmp(name, "Window State") ? "Show the ranges" : name);
      box->setObjectName(name);
      box->setChecked(values[i] != 0);
      boxes[static_cast<size_t>(i)] = box;
      if (!std::strcmp(name, "Window State")) expand = box;
      form->addRow(box);
      continue;
    }
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(name);
    slider->setRange(0, 100);
    // setValue after setRange clamps a stored value outside 0..100 into range, so OK writes back
    // the clamped number.
    slider->setValue(values[i]);
    auto* value = new QLabel(QString::number(values[i]));
    QObject::connect(slider, &QSlider::valueChanged, value, [value](int v) { value->setNum(v); });
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(slider, 1);
    rowLayout->addWidget(value);
    form->addRow(name, row);
    if (IsRange(name)) rangeRows.push_back(row);
    sliders[static_cast<size_t>(i)] = slider;
  }
  if (expand) {
    auto show = [form, rangeRows](bool on) {
      for (QWidget* w : rangeRows) form->setRowVisible(w, on);
    };
    QObject::connect(expand, &QCheckBox::toggled, &dlg, show);
    // toggled fires only on a change, so the starting check state is applied once by hand.
    show(expand->isChecked());
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  layout->addWidget(buttons);

  // Cancel or closing the window leaves values untouched.
  if (dlg.exec() != QDialog::Accepted) return 0;
  for (int32_t i = 0; i < count; ++i) {
    if (sliders[static_cast<size_t>(i)]) values[i] = sliders[static_cast<size_t>(i)]->value();
    // Any nonzero switch value shows as checked and comes back as exactly 1.
    if (boxes[static_cast<size_t>(i)]) values[i] = boxes[static_cast<size_t>(i)]->isChecked() ? 1 : 0;
  }
  return 1;
}
