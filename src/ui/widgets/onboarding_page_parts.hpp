// Pieces every wizard page is made of: the header, the numbered "what happens" box, status
// lines with a tick, problems and feature rows.
#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <string>
#include <vector>

#include "ui/onboarding_rules.hpp"
#include "ui/widgets/qt_text.hpp"

namespace quorell {

QLabel* wrappedLabel(const std::string& text, QWidget* parent);
QLabel* symbolLabel(const std::string& symbol, int size, const QColor& color, QWidget* parent);
QColor accentColor();
QColor secondaryColor();

// Empties `layout`: its widgets and nested layouts (with the widgets in them) are deleted. A
// nested layout is its own layout item, so it must be deleted once, not as item and layout.
void clearLayout(QLayout* layout);

// Symbol, title and explanation; `update` changes them in place.
class PageHeader final : public QWidget {
 public:
  explicit PageHeader(const StepHeader& header, QWidget* parent);
  void update(const StepHeader& header);

 private:
  StepHeader shown_;
  QLabel* symbol_;
  QLabel* title_;
  QLabel* why_;
};

// A rounded box with a title and numbered lines.
QWidget* numberedBox(const std::string& title, const std::vector<std::string>& lines,
                     QWidget* parent);
// Numbered lines without a box.
QWidget* numberedLines(const std::vector<std::string>& lines, QWidget* parent);

// A list whose rows are rebuilt on each refresh (no focusable children).
class StatusList final : public QWidget {
 public:
  explicit StatusList(QWidget* parent);
  void clear();
  void addWaiting(const std::string& text);
  void addTick(const StatusTick& tick);
  void addProblem(const Problem& problem);

 private:
  QVBoxLayout* layout_;
};

}  // namespace quorell
