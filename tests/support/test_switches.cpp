#include <packages/update_channel.h>

// The unit tests are a test tool like vorlane-invoke: the update channel's
// test switches are on, unless a test turns them off to run as the shipped
// programs do (ScopedTestSwitches).
namespace {

const bool switches_on = (vorlane::set_test_switches(true), true);

}
