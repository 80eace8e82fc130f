#include "ui/widgets/onboarding_pages.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <optional>

#include "ui/widgets/intro_symbols.hpp"
#include "ui/widgets/onboarding_apps_page.hpp"
#include "ui/widgets/onboarding_page_parts.hpp"
#include "ui/widgets/panel_colors.hpp"
#include "ui/widgets/qr_code.hpp"
#include "ui/widgets/waveform_view.hpp"

namespace quorell {
namespace {

// Changes a copy of the label's palette, so its other colours stay as the platform set them.
QLabel* mutedLabel(const std::string& text, QWidget* parent) {
  auto* label = wrappedLabel(text, parent);
  QPalette muted = label->palette();
  muted.setColor(QPalette::WindowText, secondaryColor());
  label->setPalette(muted);
  return label;
}

QLabel* boldLabel(const std::string& text, QWidget* parent) {
  auto* label = wrappedLabel(text, parent);
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  return label;
}

// A row of symbols, as in a picture of the devices or of the tray.
QWidget* symbolRow(const std::vector<std::string>& symbols, int size, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  // The gap follows the symbol size by integer division: 44 gives 14 and 18 gives 6.
  layout->setSpacing(size / 3);
  // This stretch and the equal one after the symbols share the spare width, which centres the row.
  layout->addStretch(1);
  for (const auto& symbol : symbols) layout->addWidget(symbolLabel(symbol, size, secondaryColor(), row));
  layout->addStretch(1);
  return row;
}

// Everything here is constant text and pictures, which is why `refresh` has nothing to do.
class WelcomePage final : public IntroPage {
 public:
  explicit WelcomePage(QWidget* parent) : IntroPage(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(symbolRow({"applewatch", "arrow.right", "laptopcomputer"}, 44, this));
    auto* title = new QLabel(OnboardingRules::kWelcomeTitle, this);
    QFont big = title->font();
    // Larger than the factor in `PageHeader`: a 10 pt default becomes 18 pt here against 16 pt
    // there.
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignHCenter);
    title->setObjectName("pageTitle");
    layout->addWidget(title);
    auto* needs = mutedLabel(OnboardingRules::kWelcomeNeeds, this);
    needs->setAlignment(Qt::AlignHCenter);
    layout->addWidget(needs);
    layout->addSpacing(8);
    for (const auto& feature : OnboardingRules::welcomeFeatures()) {
      auto* row = new QHBoxLayout;
      row->setSpacing(12);
      // The labels take the page as parent because the rows are bare layouts, not widgets that
      // could own them.
      row->addWidget(symbolLabel(feature.symbol, 28, accentColor(), this), 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      texts->addWidget(boldLabel(feature.title, this));
      texts->addWidget(mutedLabel(feature.text, this));
      row->addLayout(texts, 1);
      layout->addLayout(row);
    }
    layout->addStretch(1);
  }
  void refresh(const IntroFacts&) override {}
};

// The header and the numbered box are made from the facts at construction and stay as they are;
// later facts reach only the status list.
class MicrophonePage final : public IntroPage {
 public:
  MicrophonePage(OnboardingViewModel& viewModel, QWidget* parent)
      : IntroPage(parent) {
    const IntroFacts facts = viewModel.facts();
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(new PageHeader(OnboardingRules::header(IntroStep::microphone, facts), this));
    layout->addWidget(numberedBox(OnboardingRules::kWhatHappens,
                                  OnboardingRules::microphoneWhatHappens(), this));
    status_ = new StatusList(this);
    layout->addWidget(status_);
    layout->addStretch(1);
    // `status_` must be set before this call. Although `refresh` is virtual, a call from the
    // constructor runs this class's version.
    refresh(facts);
  }
  void refresh(const IntroFacts& facts) override {
    const auto waiting = OnboardingRules::microphoneWaiting(facts);
    const auto ticks = OnboardingRules::microphoneTicks(facts);
    const auto problems = OnboardingRules::microphoneProblems(facts);
    // The levels redraw the window ten times a second; the list only changes with its lines.
    if (shown_ && waiting == waiting_ && ticks == ticks_ && problems == problems_) return;
    // The flag lets the first call through even when there are no lines, which would otherwise
    // look equal to the initial empty members.
    shown_ = true;
    waiting_ = waiting;
    ticks_ = ticks;
    problems_ = problems;
    // The old rows go first because the add calls append. The order is then fixed: a waiting line,
    // two ticks and one problem give four rows, with the problem last.
    status_->clear();
    if (waiting) status_->addWaiting(*waiting);
    for (const auto& tick : ticks) status_->addTick(tick);
    for (const auto& problem : problems) status_->addProblem(problem);
  }

 private:
  bool shown_ = false;
  std::optional<std::string> waiting_;
  std::vector<StatusTick> ticks_;
  std::vector<Problem> problems_;
  StatusList* status_;
};

class ButtonsPage final : public IntroPage {
 public:
  ButtonsPage(OnboardingViewModel& viewModel, QWidget* parent) : IntroPage(parent) {
    const IntroFacts facts = viewModel.facts();
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(new PageHeader(OnboardingRules::header(IntroStep::buttons, facts), this));
    // A desktop that presses keys without asking has nothing to tell here.
    const auto whatHappens = OnboardingRules::buttonsWhatHappens(facts);
    if (!whatHappens.empty()) {
      layout->addWidget(numberedBox(OnboardingRules::kWhatHappens, whatHappens, this));
    }
    list_ = new StatusList(this);
    layout->addWidget(list_);
    layout->addStretch(1);
    refresh(facts);
  }
  void refresh(const IntroFacts& facts) override {
    const auto status = OnboardingRules::buttonsStatus(facts);
    if (shown_ && status == status_) return;
    shown_ = true;
    status_ = status;
    list_->clear();
    if (!status) return;
    if (status->done) {
      list_->addTick(*status);
    } else {
      list_->addWaiting(status->text);
    }
  }

 private:
  StatusList* list_;
  bool shown_ = false;
  std::optional<StatusTick> status_;
};

// The steps and help lines are fixed at construction; `refresh` changes the status text and
// whether the help is open.
class DevicePage final : public IntroPage {
 public:
  DevicePage(OnboardingViewModel& viewModel, QWidget* parent) : IntroPage(parent) {
    const IntroFacts facts = viewModel.facts();
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(new PageHeader(OnboardingRules::header(IntroStep::device, facts), this));
    layout->addWidget(numberedLines(OnboardingRules::deviceSteps(), this));
    status_ = boldLabel("", this);
    status_->setObjectName("deviceStatus");
    layout->addWidget(status_);

    help_ = new QToolButton(this);
    help_->setObjectName("helpDisclosure");
    help_->setText(OnboardingRules::kHelpTitle);
    help_->setAccessibleName(OnboardingRules::kHelpTitle);
    help_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    help_->setCheckable(true);
    help_->setAutoRaise(true);
    help_->setFocusPolicy(Qt::StrongFocus);
    // `toggled` also fires when code changes the checked state, which is why `refresh` blocks
    // signals around `setChecked`. The lambda holds the view model by reference, so the model must
    // outlive this button.
    QObject::connect(help_, &QToolButton::toggled,
                     [&viewModel](bool on) { viewModel.setShowsHelp(on); });
    layout->addWidget(help_);
    helpLines_ = new QWidget(this);
    auto* lines = new QVBoxLayout(helpLines_);
    lines->setContentsMargins(20, 0, 0, 0);
    for (const auto& line : OnboardingRules::deviceHelp(facts)) lines->addWidget(wrappedLabel(line, helpLines_));
    layout->addWidget(helpLines_);

    auto* qrRow = new QHBoxLayout;
    qrRow->setSpacing(12);
    // The view can be null, in which case the row consists of the text alone.
    if (QLabel* code = makeQrCodeView(kProductAddress, this)) qrRow->addWidget(code);
    qrRow->addWidget(mutedLabel(OnboardingRules::kQrText, this), 1, Qt::AlignVCenter);
    layout->addLayout(qrRow);
    layout->addStretch(1);
    refresh(facts);
  }
  void refresh(const IntroFacts& facts) override {
    status_->setText(qs(OnboardingRules::deviceStatus(facts)));
    // After a click the button is already in the new state, so this normally matches. It differs
    // when the facts changed elsewhere: a checked button with `showsHelp` false is unchecked here
    // without calling `setShowsHelp` again.
    if (help_->isChecked() != facts.showsHelp) {
      // Showing the state is not the user's toggle.
      const QSignalBlocker quiet(help_);
      help_->setChecked(facts.showsHelp);
    }
    // The arrow and the lines follow the facts, not the button, so a click opens the help once the
    // view model's new state comes back through `refresh`.
    help_->setArrowType(facts.showsHelp ? Qt::DownArrow : Qt::RightArrow);
    helpLines_->setVisible(facts.showsHelp);
  }

 private:
  QLabel* status_;
  QToolButton* help_;
  QWidget* helpLines_;
};

// Here the header is kept in a member, because its texts depend on the facts and are updated on
// every refresh.
class TestPage final : public IntroPage {
 public:
  TestPage(OnboardingViewModel& viewModel, QWidget* parent) : IntroPage(parent) {
    const IntroFacts facts = viewModel.facts();
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    header_ = new PageHeader(OnboardingRules::header(IntroStep::test, facts), this);
    layout->addWidget(header_);
    panel_ = new QFrame(this);
    panel_->setObjectName("waveformPanel");
    panel_->setFrameShape(QFrame::StyledPanel);
    panel_->setAutoFillBackground(true);
    QPalette base = panel_->palette();
    // Auto-fill paints a widget with its Window colour, so that role is given the Base colour used
    // behind text fields.
    base.setColor(QPalette::Window, base.color(QPalette::Base));
    panel_->setPalette(base);
    auto* inside = new QVBoxLayout(panel_);
    waveform_ = new WaveformView(panel_);
    waveform_->setFixedHeight(64);
    waveform_->setAccessibleName("Уровень звука");
    inside->addWidget(waveform_);
    layout->addWidget(panel_);
    status_ = wrappedLabel("", this);
    status_->setObjectName("testStatus");
    layout->addWidget(status_);
    layout->addStretch(1);
    refresh(facts);
  }
  void refresh(const IntroFacts& facts) override {
    header_->update(OnboardingRules::header(IntroStep::test, facts));
    // Without a device name the meter and the status are hidden and the header alone remains. Both
    // are still given current values below, so they are up to date when they appear.
    const bool device = facts.deviceName.has_value();
    panel_->setVisible(device);
    status_->setVisible(device);
    // The levels are drawn in green once `heard` is set and in the secondary colour until then.
    waveform_->setLevels(facts.levels, PanelColors::status(facts.heard ? StatusColor::green
                                                                       : StatusColor::secondary));
    status_->setText(qs(OnboardingRules::testStatus(facts)));
  }

 private:
  PageHeader* header_;
  QFrame* panel_;
  WaveformView* waveform_;
  QLabel* status_;
};

// Keeps the view model, unlike the pages that read it only while being built, because each refresh
// asks it for the summary.
class FinishPage final : public IntroPage {
 public:
  FinishPage(OnboardingViewModel& viewModel, QWidget* parent)
      : IntroPage(parent), viewModel_(viewModel) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(new PageHeader(
        StepHeader{OnboardingRules::kFinishSymbol, OnboardingRules::kFinishTitle,
                   OnboardingRules::kFinishText},
        this));
    rows_ = new QFrame(this);
    rows_->setObjectName("summary");
    rows_->setFrameShape(QFrame::StyledPanel);
    // The layout installs itself on `rows_`, which owns it, so the pointer is not kept; `refresh`
    // fetches it back through `rows_->layout()`.
    new QVBoxLayout(rows_);
    layout->addWidget(rows_);
    layout->addWidget(mutedLabel(OnboardingRules::finishWhereToFind(viewModel.facts()), this));
    auto* tray = symbolRow({"wifi", "applewatch", "battery.75percent"}, 18, this);
    tray->setObjectName("trayPicture");
    layout->addWidget(tray);
    layout->addStretch(1);
    refresh(viewModel.facts());
  }
  void refresh(const IntroFacts&) override {
    const auto summary = viewModel_.summary();
    // No first-time flag is needed: `shown_` starts empty, and an empty summary has no rows to
    // build.
    if (summary == shown_) return;
    shown_ = summary;
    auto* layout = static_cast<QVBoxLayout*>(rows_->layout());
    // Removes the previous lines together with their labels but leaves the layout on the frame for
    // the new ones. The cast above holds as long as the constructor installs a `QVBoxLayout`.
    clearLayout(layout);
    for (const auto& row : summary) {
      auto* line = new QHBoxLayout;
      line->addWidget(symbolLabel(row.symbol, 18, accentColor(), rows_));
      // The stretch factor gives the label the spare width and pushes the value to the right edge.
      line->addWidget(new QLabel(qs(row.label), rows_), 1);
      auto* value = new QLabel(qs(row.value), rows_);
      value->setTextFormat(Qt::PlainText);  // the device's name among them: never markup
      QPalette muted = value->palette();
      muted.setColor(QPalette::WindowText, secondaryColor());
      value->setPalette(muted);
      line->addWidget(value);
      layout->addLayout(line);
    }
  }

 private:
  OnboardingViewModel& viewModel_;
  QFrame* rows_;
  std::vector<SummaryRow> shown_;
};

}  // namespace

IntroPage* makeIntroPage(IntroStep step, bool finished, OnboardingViewModel& viewModel,
                         Workspace& workspace, QWidget* parent) {
  // `finished` takes precedence over `step`, whatever step is passed with it. The returned page is
  // a child of `parent`.
  if (finished) return new FinishPage(viewModel, parent);
  switch (step) {
    case IntroStep::welcome: return new WelcomePage(parent);
    case IntroStep::microphone: return new MicrophonePage(viewModel, parent);
    case IntroStep::buttons: return new ButtonsPage(viewModel, parent);
    case IntroStep::apps: return new OnboardingAppsPage(viewModel, workspace, parent);
    case IntroStep::device: return new DevicePage(viewModel, parent);
    case IntroStep::test: return new TestPage(viewModel, parent);
  }
  // Reached only if `step` holds a value outside the cases above. Since the switch has no default
  // label, compilers can warn about an enumerator added without a case.
  return new WelcomePage(parent);
}

}  // namespace quorell
