/*
 * Chooses the Russian texts about the right to press keys, as one complete KeyAccessTexts for an
 * input route.
 */
#include "ui/key_access_texts.hpp"

namespace quorell {

KeyAccessTexts keyAccessTexts(InputRoute route, InputRoute grant) {
  // The route in use wins, and grant counts only while there is none: route none with grant portal
  // gives the portal texts.
  const InputRoute shown = route != InputRoute::none ? route : grant;
  switch (shown) {
    case InputRoute::portal:
      return {"Кнопкам часов нужно разрешение рабочего стола на управление клавиатурой.",
              "Разрешение на управление клавиатурой",
              "Нажимать клавиши за вас рабочий стол разрешает только после вашего согласия.",
              {"Рабочий стол спросит, можно ли Quorell управлять клавиатурой и мышью.",
               "Разрешите. Рабочий стол запомнит ответ, а шаг отметится сам."}};
    // No consent is needed on this route or on xtest, so the notice and the list of steps are
    // empty.
    case InputRoute::wlroots:
      return {"", "Ввод через виртуальную клавиатуру композитора",
              "Этот рабочий стол разрешает нажимать клавиши без отдельного разрешения.", {}};
    case InputRoute::xtest:
      return {"", "Ввод через XTest",
              "На этом рабочем столе X11 нажимать клавиши можно без отдельного разрешения.", {}};
    case InputRoute::uinput:
    // Reached with none only when both arguments are none; it then shares the /dev/uinput texts
    // below the switch.
    case InputRoute::none: break;
  }
  return {"Кнопкам часов нужно разрешение на запись в /dev/uinput.",
          "Разрешение на запись в /dev/uinput",
          "Нажимать клавиши за вас система разрешает только программам с правом записи в "
          "/dev/uinput.",
          {"Система попросит пароль администратора, чтобы разрешить Quorell запись в /dev/uinput.",
           "Введите пароль. Возвращаться сюда не нужно: шаг отметится сам."}};
}

}  // namespace quorell
