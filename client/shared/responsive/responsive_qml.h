/*
 * Hands the layout tests and their breakpoint to QML, forwarding to the free functions so that
 * views and C++ share one rule.
 */
#pragma once

#include "shared/responsive/responsive.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace marlune {

// The layout tests for views: `Responsive.isMobile(window.width)`.
class ResponsiveQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Responsive)
  QML_SINGLETON
  Q_PROPERTY(double breakpoint READ breakpoint CONSTANT)
 public:
  using QObject::QObject;
  static double breakpoint() { return kNarrowLayoutBreakpoint; }
  // The namespace qualifier is needed: a bare isMobile would name this method and recurse.
  Q_INVOKABLE static bool isMobile(double windowWidth) { return marlune::isMobile(windowWidth); }
  Q_INVOKABLE static bool useTouchCallLayout(double windowWidth) {
    return marlune::useTouchCallLayout(windowWidth);
  }
};

}  // namespace marlune
