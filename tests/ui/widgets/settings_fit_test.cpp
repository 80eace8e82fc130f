// Every tab of the settings window fits its fixed width in every state: no child reaches past
// the window or its parent, no one-line text is cut, and a text shortened with "…" tells the
// whole of it in a tooltip. Each state's tabs are saved to BUILD_DIR/screenshots/fit_*.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

#include "security/paired_peer.hpp"
#include "support/model_rig.hpp"
#include "ui/widgets/settings_window.hpp"

namespace quorell {
namespace {

std::string where(const QWidget* widget, const QWidget* top) {
  std::string path;
  for (const QWidget* at = widget; at && at != top; at = at->parentWidget()) {
    std::string part = at->metaObject()->className();
    if (auto* label = qobject_cast<const QLabel*>(at)) {
      part += "«" + label->text().toStdString() + "»";
    } else if (auto* button = qobject_cast<const QAbstractButton*>(at)) {
      part += "«" + button->text().toStdString() + "»";
    }
    path = path.empty() ? part : part + " < " + path;
  }
  return path;
}

// The tooltip a pointer resting on the widget shows: its own or its nearest ancestor's.
QString shownTooltip(const QWidget* widget) {
  for (const QWidget* at = widget; at; at = at->parentWidget()) {
    if (!at->toolTip().isEmpty()) return at->toolTip();
  }
  return {};
}

// A button that draws only its icon keeps its text for the accessible name.
bool iconOnly(const QAbstractButton* button) {
  auto* tool = qobject_cast<const QToolButton*>(button);
  return tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly;
}

// Everything cut off in the window as it is drawn now.
std::vector<std::string> clipped(QWidget* window) {
  std::vector<std::string> found;
  const int width = window->width();
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(window) || widget->isWindow()) continue;
    const QString className = widget->metaObject()->className();
    // The scroll area's own parts (its bars, its viewport) are sized by it.
    if (className == "QScrollBar" || className == "QAbstractScrollAreaScrollBarContainer") continue;
    const QPoint origin = widget->mapTo(window, QPoint(0, 0));
    if (origin.x() < 0 || origin.x() + widget->width() > width) {
      found.push_back("past the window (" + std::to_string(origin.x()) + "+" +
                      std::to_string(widget->width()) + " of " + std::to_string(width) +
                      "): " + where(widget, window));
      continue;
    }
    QWidget* parent = widget->parentWidget();
    if (parent && parent != window &&
        (widget->x() < 0 || widget->x() + widget->width() > parent->width())) {
      found.push_back("past its parent: " + where(widget, window));
      continue;
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (label->text().isEmpty()) continue;
      if (!label->wordWrap() &&
          label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width()) {
        found.push_back("text cut: " + where(widget, window));
      }
      const qsizetype dots = label->text().indexOf(QStringLiteral("…"));
      if (dots > 0 && !shownTooltip(label).contains(label->text().left(dots))) {
        found.push_back("shortened without the whole text in a tooltip: " + where(widget, window));
      }
    } else if (auto* picker = qobject_cast<QComboBox*>(widget)) {
      QStyleOptionComboBox option;
      option.initFrom(picker);
      const QRect field = picker->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                          QStyle::SC_ComboBoxEditField, picker);
      if (picker->fontMetrics().horizontalAdvance(picker->currentText()) > field.width() &&
          !shownTooltip(picker).contains(picker->currentText())) {
        found.push_back("choice cut without the whole text in a tooltip: " +
                        picker->currentText().toStdString());
      }
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      if (!button->text().isEmpty() && qobject_cast<QComboBox*>(widget) == nullptr &&
          button->sizeHint().width() > button->width() && !iconOnly(button)) {
        found.push_back("button narrower than its text: " + where(widget, window));
      }
    }
  }
  return found;
}

struct FitCase {
  const char* name;
  InputRoute grant;
  bool trusted;
  // Arranges the profiles, devices and microphone before the window opens.
  std::function<void(AppModel&, DictationProfiles&)> arrange;
};

void PrintTo(const FitCase& fit, std::ostream* out) { *out << fit.name; }

DictationProfile custom(const std::string& name, const std::string& app,
                        std::optional<Shortcut> shortcut, DictationMode mode) {
  DictationProfile profile;
  profile.id = Uuid::random();
  profile.name = name;
  profile.appEntryID = app.empty() ? std::nullopt : std::optional<std::string>("app.desktop");
  profile.appName = app.empty() ? std::nullopt : std::optional<std::string>(app);
  profile.shortcut = std::move(shortcut);
  profile.mode = mode;
  return profile;
}

// The built-in profile last, as the store keeps it.
void keepWith(DictationProfiles& store, std::vector<DictationProfile> custom,
              std::optional<Shortcut> builtInShortcut) {
  auto profiles = store.profiles();
  DictationProfile builtIn = profiles.back();
  builtIn.shortcut = std::move(builtInShortcut);
  custom.push_back(builtIn);
  store.setProfiles(custom);
}

const Shortcut kShort{2, 0x120000, "⇧⌘ D", std::nullopt};
const Shortcut kLong{111, 0x1E0000, "⌃⌥⇧⌘ F12", 2};

class SettingsFitTest : public ::testing::TestWithParam<FitCase>, protected ModelRig {};

TEST_P(SettingsFitTest, EveryTabFitsItsWidth) {
  const FitCase& fit = GetParam();
  poster_.grant = fit.grant;
  poster_.trusted = fit.trusted;
  // A device's cleaned name is at most 40 characters.
  storePeers(keychain_,
             {PairedPeer{Uuid::random(), "Очень-очень длинное имя часов Анны Петро", {}},
              PairedPeer{Uuid::random(), "iPhone Анны", {}}},
             ReceiverCore::kPairingAccount);
  auto model = makeRigModel();
  fit.arrange(*model, model->keys().profileStore());
  SettingsViewModel viewModel(*model, defaults_, poster_, {});
  {
    SettingsWindow window(viewModel, workspace_);
    window.show();
    const QString folder = QString(QUORELL_SCREENSHOT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const auto& info : SettingsViewModel::kPanes) {
      window.showPane(info.pane);
      window.refresh();
      QApplication::processEvents();
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QApplication::processEvents();
      EXPECT_EQ(window.width(), SettingsViewModel::kWidth);
      for (const auto& cut : clipped(&window)) {
        ADD_FAILURE() << fit.name << ", " << info.rawValue << ": " << cut;
      }
      window.grab().toImage().save(folder + "/fit_" + fit.name + "_" + info.rawValue + ".png");
    }
  }
  model->stop();
}

const FitCase kFitCases[] = {
    // Right after the introduction: the built-in profile alone, with no shortcut.
    {"no_shortcut", InputRoute::uinput, false, [](AppModel&, DictationProfiles&) {}},
    {"builtin_shortcut", InputRoute::uinput, true,
     [](AppModel&, DictationProfiles& store) { keepWith(store, {}, kLong); }},
    {"long_names", InputRoute::portal, false,
     [](AppModel& model, DictationProfiles& store) {
       keepWith(store,
                {custom("Очень длинное название профиля для часов",
                        "Очень-очень длинное имя "
                        "приложения с подписью",
                        kLong, DictationMode::hold),
                 custom("Заметки и ещё раз заметки", "Текстовый редактор документов", std::nullopt,
                        DictationMode::tap),
                 custom("", "", std::nullopt, DictationMode::tap)},
                std::nullopt);
       AudioDevice mic;
       mic.id = 7;
       mic.name = "Очень длинное название звуковой карты с микрофоном USB и гарнитурой Bluetooth";
       model.mic().devices.set({mic});
       model.mic().usesOwnMic.set(true);
       model.mic().realMics.set({mic});
       model.mic().sourceID.set(7u);
       model.mic().keeperNotice.set(
           "Программа видеосвязи снова выбрала другой микрофон по умолчанию.");
     }},
    {"many_profiles", InputRoute::wlroots, true,
     [](AppModel&, DictationProfiles& store) {
       std::vector<DictationProfile> many;
       for (int i = 0; i < 8; ++i) {
         many.push_back(custom("Профиль " + std::to_string(i + 1),
                               "Приложение номер " + std::to_string(i + 1),
                               i % 2 ? std::optional(kShort) : std::nullopt,
                               i % 3 ? DictationMode::tap : DictationMode::hold));
       }
       keepWith(store, many, kShort);
     }},
    // More rows than the tab's height: the scroll bar takes its width from the rows.
    {"scrolling", InputRoute::uinput, false,
     [](AppModel&, DictationProfiles& store) {
       std::vector<DictationProfile> many;
       for (int i = 0; i < 14; ++i) {
         many.push_back(custom("Профиль с длинным названием " + std::to_string(i + 1),
                               "Приложение с длинным названием " + std::to_string(i + 1), kLong,
                               DictationMode::hold));
       }
       keepWith(store, many, kLong);
     }},
    {"xtest", InputRoute::xtest, true,
     [](AppModel&, DictationProfiles& store) {
       keepWith(store, {custom("Claude", "Claude", kShort, DictationMode::hold)}, std::nullopt);
     }},
    {"portal_trusted", InputRoute::portal, true,
     [](AppModel&, DictationProfiles& store) {
       keepWith(store, {custom("Claude", "Claude", std::nullopt, DictationMode::tap)}, kShort);
     }},
    {"uinput_untrusted", InputRoute::uinput, false,
     [](AppModel&, DictationProfiles& store) {
       keepWith(store, {custom("Claude", "Claude", kLong, DictationMode::hold)}, kLong);
     }},
};

INSTANTIATE_TEST_SUITE_P(States, SettingsFitTest, ::testing::ValuesIn(kFitCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorell
