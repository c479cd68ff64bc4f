#pragma once

// A widget that is also its designer form, so that the form's members are the widget's own:
// InheritedUiWidget<QDialog, Ui_w_busy> is a dialog with `plblText` and `pProgressBar`. It adds
// no behaviour; the caller runs setupUi on it.

#include <QWidget>

namespace lvx::master {

template <typename Widget, typename Form>
class InheritedUiWidget : public Widget, public Form {
 public:
  explicit InheritedUiWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags())
      : Widget(parent, flags) {}
};

}  // namespace lvx::master
