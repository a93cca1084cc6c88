// VST3 interfaces: a real Linux plug-in module (ZamComp from zam-plugins) loaded with
// dlopen, its ModuleEntry called before anything else, and its factory's classes listed.
#include <gtest/gtest.h>

#include "pluginterfaces/base/ipluginbase.h"

#include <dlfcn.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The test walks a plug-in module through its whole life: load, entry call, factory, class list,
// release, exit call, unload. The class count is fixed at two, and each class must carry the
// plug-in's name.
TEST(Vst3Module, ZamCompFactoryListsItsClasses) {
    const std::filesystem::path so = "/usr/lib/vst3/ZamComp.vst3/Contents/x86_64-linux/ZamComp.so";
    ASSERT_TRUE(std::filesystem::exists(so)) << "zam-plugins is not installed";
    void* lib = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using EntryFn = bool (*)(void*);
    using ExitFn = bool (*)();
    using FactoryFn = Steinberg::IPluginFactory* (*)();
    auto entry = reinterpret_cast<EntryFn>(dlsym(lib, "ModuleEntry"));
    // ModuleExit is looked up but not required; the call at the end is skipped when the symbol is
    // absent.
    auto exitFn = reinterpret_cast<ExitFn>(dlsym(lib, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn>(dlsym(lib, "GetPluginFactory"));
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(getFactory, nullptr);
    ASSERT_TRUE(entry(lib));
    Steinberg::IPluginFactory* factory = getFactory();
    ASSERT_NE(factory, nullptr);
    // The factory answers queryInterface with the ids our own iid file defines.
    Steinberg::IPluginFactory* again = nullptr;
    EXPECT_EQ(factory->queryInterface(Steinberg::IPluginFactory::iid, reinterpret_cast<void**>(&again)),
              Steinberg::kResultOk);
    // A successful queryInterface adds a reference, which is given back here. The one from
    // GetPluginFactory stays valid for the calls below.
    if (again) again->release();
    const int n = factory->countClasses();
    EXPECT_EQ(n, 2);
    std::vector<std::string> categories;
    for (int i = 0; i < n; ++i) {
        Steinberg::PClassInfo info{};
        ASSERT_EQ(factory->getClassInfo(i, &info), Steinberg::kResultOk);
        // The category is copied into a std::string because info is rebuilt on each pass.
        categories.emplace_back(info.category);
        EXPECT_NE(std::string(info.name).find("ZamComp"), std::string::npos) << info.name;
    }
    EXPECT_NE(std::find(categories.begin(), categories.end(), "Audio Module Class"), categories.end());
    EXPECT_NE(std::find(categories.begin(), categories.end(), "Component Controller Class"),
              categories.end());
    // The factory's code lives in the module, so it must be released before ModuleExit and
    // dlclose; afterwards the call would land in unmapped memory.
    factory->release();
    if (exitFn) exitFn();
    dlclose(lib);
}

}  // namespace
