#pragma once

// A widget that is its own designer form: the widget class and the form class in one object,
// the form built on the widget by the constructor.

#include <QWidget>

namespace lvx::master {

template <class Widget, class Form>
class GenericUiWidget : public Widget, public Form {
 public:
  explicit GenericUiWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {})
      : Widget(parent, flags) {
    Form::setupUi(this);
  }
  ~GenericUiWidget() override = default;
};

}  // namespace lvx::master
