// Touch-screen gestures turned into the mouse and wheel input the UI library understands:
// a long press becomes a right click, a one-finger vertical drag becomes wheel scrolling, two
// fingers pinch (zoom for the playlist) and pan. The main loop feeds every window-system
// event through processEvent and calls beforeFrame once before each UI frame.
// UI thread only.
#pragma once

#include <cstdint>
#include <map>

union SDL_Event;
struct SDL_Window;

namespace tavro {

class App;

struct TouchVec {
    float x = 0.0f, y = 0.0f;
};

struct TouchGestures {
    std::map<int64_t, TouchVec> fingers;  // fingers down, by finger id
    bool pinching = false;
    bool scrolling = false;
    bool consumed = false;  // the sequence was taken over; touch-made mouse events are dropped
    TouchVec startPos;
    TouchVec lastCentre;
    float lastDistance = 0.0f;
    TouchVec wheel;
    float pinchScale = 1.0f;
    TouchVec pinchCentre;
    bool pendingMouse = false;
    TouchVec pendingMousePos;
    uint32_t downTicks = 0;
    bool moved = false;

    // Hold time after which a still finger is a right click (more than this many ms).
    static constexpr uint32_t kLongPressMs = 549;

    // Updates the gesture state from one event (finger positions in window pixels); true means
    // the event is swallowed and must not reach the UI library. The time of a finger landing
    // is the event's own timestamp.
    bool processEvent(const SDL_Event& event, SDL_Window* window);

    // True while a single still finger may still become a long press (the loop keeps polling).
    bool longPressPossible() const;

    // Before a frame, at window-system time `nowTicks`: fires a due long press (right click),
    // injects the pending pointer position and wheel motion and hands the pinch to the
    // application object. Returns true when a long press fired.
    bool beforeFrame(App& app, uint32_t nowTicks);
};

}  // namespace tavro
