#pragma once

// Gives this test process a D-Bus session of its own, so test programs that
// run side by side never meet each other's notification servers or badge
// signals. Call before the session bus is first used; later calls do nothing.
// False when no bus daemon could be started (the inherited session stays).
namespace ZEBTestPrivateBus {
bool start();
}
