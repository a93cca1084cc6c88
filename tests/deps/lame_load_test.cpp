// LAME is loaded at run time, never linked: libmp3lame.so.0 through dlopen.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace {

// Six functions are looked up by name in the loaded library, and a missing one stops the test
// before any is called. One encoder handle then goes through creation, setup and close.
TEST(LameLoad, LibraryLoadsAtRunTime) {
    void* lib = dlopen("libmp3lame.so.0", RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW binds the library's undefined functions here, so an unresolvable one fails in
    // dlopen, not at a later call.
    ASSERT_NE(lib, nullptr) << dlerror();
    using InitFn = void* (*)();
    using CloseFn = int (*)(void*);
    using VersionFn = const char* (*)();
    using SetIntFn = int (*)(void*, int);
    using ParamsFn = int (*)(void*);
    auto init = reinterpret_cast<InitFn>(dlsym(lib, "lame_init"));
    auto close = reinterpret_cast<CloseFn>(dlsym(lib, "lame_close"));
    auto version = reinterpret_cast<VersionFn>(dlsym(lib, "get_lame_version"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(close, nullptr);
    ASSERT_NE(version, nullptr);
    auto setRate = reinterpret_cast<SetIntFn>(dlsym(lib, "lame_set_in_samplerate"));
    auto setChannels = reinterpret_cast<SetIntFn>(dlsym(lib, "lame_set_num_channels"));
    auto initParams = reinterpret_cast<ParamsFn>(dlsym(lib, "lame_init_params"));
    ASSERT_NE(setRate, nullptr);
    ASSERT_NE(setChannels, nullptr);
    ASSERT_NE(initParams, nullptr);
    // rfind with position 0 is a prefix test: "3.100.1" gives 0, "3.99" gives npos.
    EXPECT_EQ(std::string(version()).rfind("3.100", 0), 0u) << version();
    void* gf = init();
    ASSERT_NE(gf, nullptr);
    // lame_init_params works from the rate and channel count, so both are set first.
    EXPECT_EQ(setRate(gf, 48000), 0);
    EXPECT_EQ(setChannels(gf, 2), 0);
    EXPECT_EQ(initParams(gf), 0);
    EXPECT_EQ(close(gf), 0);
    dlclose(lib);
}

}  // namespace
