// What a game sees of the glove: a small SDL2 program, run in a guest of the
// kernel lab, that opens the first joystick SDL finds (through udev, as on a
// desktop) and prints what it is and every axis and button event, until the
// device goes away:
//
//   name Power Glove
//   axes 8 buttons 3 hats 0
//   guid 15000000475000000100000002000000
//   ready
//   axis 1 -12336
//   button 0 1
//   removed
//
// It ends with status 1 when no joystick comes within 10 s, or the device
// does not go within 60 s.
#include <SDL.h>

#include <cstdio>

int main() {
  if (SDL_Init(SDL_INIT_JOYSTICK) != 0) {
    std::printf("SDL_Init failed: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Joystick* joystick = nullptr;
  for (int waited = 0; joystick == nullptr && waited < 10000; waited += 50) {
    SDL_JoystickUpdate();
    if (SDL_NumJoysticks() > 0)
      joystick = SDL_JoystickOpen(0);
    else
      SDL_Delay(50);
  }
  if (joystick == nullptr) {
    std::printf("no joystick: %s\n", SDL_GetError());
    return 1;
  }
  char guid[64];
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), guid, sizeof guid);
  std::printf("name %s\naxes %d buttons %d hats %d\nguid %s\nready\n", SDL_JoystickName(joystick),
              SDL_JoystickNumAxes(joystick), SDL_JoystickNumButtons(joystick),
              SDL_JoystickNumHats(joystick), guid);
  std::fflush(stdout);
  const Uint32 end = SDL_GetTicks() + 60000;
  while (SDL_GetTicks() < end) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 100) == 0) continue;
    if (event.type == SDL_JOYAXISMOTION) {
      std::printf("axis %d %d\n", event.jaxis.axis, event.jaxis.value);
    } else if (event.type == SDL_JOYBUTTONDOWN || event.type == SDL_JOYBUTTONUP) {
      std::printf("button %d %d\n", event.jbutton.button, event.jbutton.state);
    } else if (event.type == SDL_JOYDEVICEREMOVED) {
      std::printf("removed\n");
      SDL_JoystickClose(joystick);
      SDL_Quit();
      return 0;
    }
    std::fflush(stdout);
  }
  std::printf("the device did not go\n");
  return 1;
}
