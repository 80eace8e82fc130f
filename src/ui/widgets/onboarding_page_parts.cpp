/*
 * Supplies the building blocks of the wizard pages: styled labels, a header, numbered lists and a
 * list of status rows. The builders attach what they create to the given parent, so Qt's ownership
 * frees it. `numbered` does the work for both `numberedBox` and `numberedLines`, handing its
 * layout back so that they can set the margins. `StatusList` appends a row per call, so a caller
 * showing a new state has to call `clear` first or the rows pile up.
 */
#include "ui/widgets/onboarding_page_parts.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QPalette>
#include <QProgressBar>

#include "ui/widgets/intro_symbols.hpp"
#include "ui/widgets/panel_colors.hpp"

namespace quorell {

// Plain text format makes any markup in the text appear literally instead of being interpreted.
QLabel* wrappedLabel(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(qs(text), parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* symbolLabel(const std::string& symbol, int size, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(introSymbol(symbol, size, color));
  // The fixed square keeps symbols of different shapes in line with one another and stops the
  // layout from stretching them.
  label->setFixedSize(size, size);
  return label;
}

QColor accentColor() { return PanelColors::accent(); }
QColor secondaryColor() { return PanelColors::secondary(); }

PageHeader::PageHeader(const StepHeader& header, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  symbol_ = new QLabel(this);
  title_ = new QLabel(this);
  QFont big = title_->font();
  // Scales the platform's own font instead of setting a size: a 10 pt default becomes 16 pt.
  big.setPointSizeF(big.pointSizeF() * 1.6);
  big.setBold(true);
  title_->setFont(big);
  title_->setWordWrap(true);
  title_->setObjectName("pageTitle");
  why_ = wrappedLabel("", this);
  why_->setObjectName("pageWhy");
  layout->addWidget(symbol_);
  layout->addWidget(title_);
  layout->addWidget(why_);
  // Filling in through `update` keeps one path for first and later content; it needs the three
  // labels to exist already.
  update(header);
}

void PageHeader::update(const StepHeader& header) {
  // The pixmap is drawn again only when the symbol differs from the one last shown. `shown_`
  // therefore has to be stored after this comparison, at the end.
  if (header.symbol != shown_.symbol) symbol_->setPixmap(introSymbol(header.symbol, 40, accentColor()));
  title_->setText(qs(header.title));
  why_->setText(qs(header.why));
  // A hidden label takes no room in the layout, so a header without an explanation leaves no gap.
  why_->setVisible(!header.why.empty());
  shown_ = header;
}

namespace {

// `layout` is an output: it is overwritten with the box's layout, whose default margins the caller
// then replaces.
QWidget* numbered(const std::vector<std::string>& lines, QWidget* parent, QVBoxLayout*& layout) {
  auto* box = new QWidget(parent);
  layout = new QVBoxLayout(box);
  layout->setSpacing(6);
  int number = 1;
  for (const auto& line : lines) {
    auto* row = new QHBoxLayout;
    // The counter starts at 1 and advances after use, so two lines get "1." and "2.". Top
    // alignment keeps the number beside the first line of a text that wraps.
    auto* digit = new QLabel(QString::number(number++) + ".", box);
    digit->setAlignment(Qt::AlignTop | Qt::AlignRight);
    digit->setFixedWidth(18);
    row->addWidget(digit);
    row->addWidget(wrappedLabel(line, box), 1);
    layout->addLayout(row);
  }
  return box;
}

}  // namespace

QWidget* numberedBox(const std::string& title, const std::vector<std::string>& lines,
                     QWidget* parent) {
  QVBoxLayout* layout = nullptr;
  QWidget* inner = numbered(lines, parent, layout);
  auto* frame = new QFrame(parent);
  frame->setObjectName("whatHappens");
  frame->setFrameShape(QFrame::StyledPanel);
  auto* outer = new QVBoxLayout(frame);
  auto* heading = new QLabel(qs(title), frame);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  outer->addWidget(heading);
  // The list was built under `parent` before the frame existed; this moves it into the frame,
  // which owns it from here on.
  inner->setParent(frame);
  // The frame's own layout already supplies margins, so the inner ones would indent the lines
  // against the heading.
  layout->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(inner);
  return frame;
}

QWidget* numberedLines(const std::vector<std::string>& lines, QWidget* parent) {
  QVBoxLayout* layout = nullptr;
  QWidget* box = numbered(lines, parent, layout);
  layout->setContentsMargins(0, 0, 0, 0);
  return box;
}

StatusList::StatusList(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(10);
}

void clearLayout(QLayout* layout) {
  // `takeAt(0)` detaches the first item and returns null once the layout is empty, which ends the
  // loop. `layout` itself survives and can be filled again.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QLayout* nested = item->layout()) {
      // Deleting a layout does not delete the widgets it arranges, so a nested one is emptied
      // before it goes.
      clearLayout(nested);
      delete nested;  // the item itself
      continue;
    }
    // A spacer item has no widget; deleting the null pointer then does nothing.
    delete item->widget();
    delete item;
  }
}

void StatusList::clear() { clearLayout(layout_); }

void StatusList::addWaiting(const std::string& text) {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* busy = new QProgressBar(row);
  busy->setRange(0, 0);  // no end known: it just moves
  busy->setFixedSize(40, 10);
  busy->setTextVisible(false);
  layout->addWidget(busy);
  layout->addWidget(wrappedLabel(text, row), 1);
  layout_->addWidget(row);
}

void StatusList::addTick(const StatusTick& tick) {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // A finished tick gets a green filled check, an unfinished one a muted empty circle.
  layout->addWidget(symbolLabel(tick.done ? "checkmark.circle.fill" : "circle", 18,
                                tick.done ? PanelColors::status(StatusColor::green)
                                          : secondaryColor(),
                                row));
  auto* text = wrappedLabel(tick.text, row);
  layout->addWidget(text, 1);
  // The symbol is a picture without text, so the spoken name carries the state: "X" becomes "X,
  // готово" when done.
  row->setAccessibleName(qs(tick.text + (tick.done ? ", готово" : "")));
  layout_->addWidget(row);
}

void StatusList::addProblem(const Problem& problem) {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* symbol = symbolLabel("exclamationmark.triangle.fill", 18,
                             PanelColors::status(StatusColor::orange), row);
  // Top alignment keeps the sign level with the title when the text beneath wraps to several
  // lines.
  layout->addWidget(symbol, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  auto* title = new QLabel(qs(problem.title), row);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  texts->addWidget(title);
  texts->addWidget(wrappedLabel(problem.text, row));
  layout->addLayout(texts, 1);
  layout_->addWidget(row);
}

}  // namespace quorell
