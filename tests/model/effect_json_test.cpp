// Effect chains to and from JSON: the written shape and the
// reading rules (kinds, defaults, clamps, the limit of 8, broken plug-in slots).
#include <gtest/gtest.h>

#include <cmath>

#include "model/effect_json.h"
#include "model/project_file.h"

namespace tavro {
namespace {

using json = nlohmann::json;

// Builds effect chains in memory and JSON by hand, passes them through effectsToJson and
// effectsFromJson, and compares the result with exact documents or slots. Parameter keys, defaults
// and ranges come from fxDesc and fxDefaults, so those expectations follow the tables, while fixed
// texts such as "AQI=" pin the file format. Damage is met in three ways: a bad parameter falls
// back to its default, a broken slot is dropped, and a wrong JSON type for type, id or enabled
// throws. The tests share no state and can run in any order.
TEST(EffectJson, WritesEveryBuiltinKindWithItsParameterKeys) {
    std::vector<Effect> chain;
    for (int k = 0; k < kBuiltinFxCount; ++k) {
        Effect fx;
        fx.id = "id" + std::to_string(k);
        fx.type = static_cast<FxKind>(k);
        fx.enabled = k % 2 == 0;
        fx.params = fxDefaults(k);
        // The guard keeps the 99 out of a real parameter when a kind uses the whole array.
        // Otherwise the value sits in a spare entry, and the size check on params below fails if
        // it reaches the file.
        if (fxDesc(k).paramCount < kMaxParams)
            fx.params[kMaxParams - 1] = 99.0f;  // beyond the count: not stored
        fx.plugin.path = "/ignored";            // a built-in slot writes no plug-in object
        chain.push_back(fx);
    }
    const json a = effectsToJson(chain);
    // The literal 10 is independent of kBuiltinFxCount, so adding a built-in kind fails here until
    // this number is changed too.
    ASSERT_EQ(a.size(), 10u);
    for (int k = 0; k < kBuiltinFxCount; ++k) {
        const json& o = a[static_cast<size_t>(k)];
        const FxDesc& d = fxDesc(k);
        EXPECT_EQ(o["type"], d.key);
        EXPECT_EQ(o["id"], "id" + std::to_string(k));
        EXPECT_EQ(o["enabled"], k % 2 == 0);
        EXPECT_FALSE(o.contains("plugin"));
        ASSERT_EQ(o["params"].size(), static_cast<size_t>(d.paramCount));
        for (int i = 0; i < d.paramCount; ++i)
            EXPECT_EQ(o["params"][d.params[i].key].get<double>(),
                      static_cast<double>(d.params[i].defaultValue));
    }
    EXPECT_EQ(effectsToJson({}), json::array());
}

TEST(EffectJson, SlotOfUnknownKindIsNotWrittenAsAnotherEffect) {
    // None of these numbers is a built-in kind, which run from 0 to 9. The writer must skip the
    // slot and carry on, so the Eq behind it becomes element 0 under its own id.
    for (int bad : {10, 12, 63, 65, -1}) {
        SCOPED_TRACE(testing::Message() << "kind " << bad);
        Effect damaged;
        damaged.id = "damaged";
        damaged.type = static_cast<FxKind>(bad);
        Effect eq;
        eq.id = "eq";
        eq.type = FxKind::Eq;
        eq.params = fxDefaults(static_cast<int>(FxKind::Eq));
        const json a = effectsToJson({damaged, eq});
        ASSERT_EQ(a.size(), 1u) << bad;
        EXPECT_EQ(a[0]["id"], "eq");
        EXPECT_EQ(a[0]["type"], "eq");
    }
}

TEST(EffectJson, PluginSlotWritesEmptyParamsAndFormat) {
    Effect fx;
    fx.id = "p";
    fx.type = FxKind::Vst3;
    fx.plugin = {"/x.vst3", "UID", "Nombre", "Marca", std::string("\x01\x02", 2)};
    const json o = effectsToJson({fx})[0];
    EXPECT_EQ(o["type"], "vst3");
    EXPECT_EQ(o["params"], json::object());
    // The state is stored as base64. The bytes 01 02 split into the 6-bit groups 0, 16 and 8,
    // which are A, Q and I, and one = pads the missing third byte.
    EXPECT_EQ(o["plugin"], json({{"format", "vst3"},
                                 {"path", "/x.vst3"},
                                 {"uid", "UID"},
                                 {"name", "Nombre"},
                                 {"vendor", "Marca"},
                                 {"state", "AQI="}}));
    const std::vector<Effect> back = effectsFromJson(effectsToJson({fx}));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0], fx);
}

TEST(EffectJson, NonFiniteParameterIsWrittenAsItsDefault) {
    Effect fx;
    fx.id = "e";
    fx.type = FxKind::Compressor;
    fx.params = fxDefaults(1);
    // JSON has no way to write NaN or infinity as a number, so the writer has to replace them
    // before they reach the document.
    fx.params[0] = std::nanf("");
    fx.params[1] = INFINITY;
    const json o = effectsToJson({fx})[0];
    const FxDesc& d = fxDesc(1);
    EXPECT_EQ(o["params"][d.params[0].key].get<double>(), d.params[0].defaultValue);
    EXPECT_EQ(o["params"][d.params[1].key].get<double>(), d.params[1].defaultValue);
}

TEST(EffectJson, NotAnArrayGivesEmptyChain) {
    // A chain of the wrong shape is read as no effects, without an exception.
    for (const json& v : {json::object(), json(5), json(nullptr), json("eq")})
        EXPECT_TRUE(effectsFromJson(v).empty()) << v.dump();
}

TEST(EffectJson, ReadsAtMostEightAndSkipsWhatIsNotAnEffect) {
    json a = json::array();
    for (int i = 0; i < 10; ++i) {
        a.push_back({{"type", "eq"}, {"id", "e" + std::to_string(i)}});
        // The stray entries sit among the first eight elements on purpose. If they counted towards
        // the limit, reading would stop after e0 to e4; skipped entries must leave room for e5, e6
        // and e7.
        if (i == 2) a.push_back("not an object");
        if (i == 3) a.push_back({{"type", "chorus"}});
        if (i == 4) a.push_back({{"id", "no type"}});
    }
    const std::vector<Effect> chain = effectsFromJson(a);
    ASSERT_EQ(chain.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(chain[static_cast<size_t>(i)].id, "e" + std::to_string(i));
}

TEST(EffectJson, BareTypeGivesEnabledDefaultsWithFreshId) {
    const std::vector<Effect> chain =
        effectsFromJson(json::parse(R"([{"type":"eq"},{"type":"eq","id":""}])"));
    ASSERT_EQ(chain.size(), 2u);
    for (const Effect& fx : chain) {
        EXPECT_EQ(fx.type, FxKind::Eq);
        EXPECT_TRUE(fx.enabled);
        // An empty id is treated like a missing one. Both slots get a new id of 32 characters, and
        // the two must differ because effects are told apart by id.
        EXPECT_EQ(fx.id.size(), 32u);
        EXPECT_EQ(fx.params, fxDefaults(0));
    }
    EXPECT_NE(chain[0].id, chain[1].id);
}

TEST(EffectJson, ParametersAreClampedAndWrongTypesKeepDefaults) {
    const FxDesc& d = fxDesc(static_cast<int>(FxKind::Compressor));
    ASSERT_GE(d.paramCount, 3);
    json params = json::object();
    // 1e9 still fits in a float, so it is clamped to the maximum. The 1e300 used further down
    // becomes infinite as a float and gives the default instead.
    params[d.params[0].key] = 1e9;                                     // above the range
    params[d.params[1].key] = "10";                                    // a string: default
    params[d.params[2].key] = static_cast<int>(d.params[2].minValue);  // an integer
    params["notAParameter"] = 1.0;
    const json a = json::array({{{"type", "compressor"}, {"params", params}}});
    const Effect fx = effectsFromJson(a).at(0);
    EXPECT_EQ(fx.params[0], d.params[0].maxValue);
    EXPECT_EQ(fx.params[1], d.params[1].defaultValue);
    // The cast to int can leave the range: a minimum of 0.5 would become 0. The expected value
    // therefore goes through the same clamp as the one that was read.
    EXPECT_EQ(fx.params[2], clampFxParam(1, 2, static_cast<float>(static_cast<int>(d.params[2].minValue))));
    // A value beyond the float range is non-finite as a float: the default.
    params[d.params[0].key] = 1e300;
    EXPECT_EQ(effectsFromJson(json::array({{{"type", "compressor"}, {"params", params}}})).at(0).params[0],
              d.params[0].defaultValue);
}

TEST(EffectJson, PluginSlotsWithoutAPathAreDropped) {
    // The empty name is deliberate: the reader replaces it with a general one, so the slot still
    // has something to show.
    const json good = {{"type", "vst3"}, {"plugin", {{"path", "/a.vst3"}, {"state", "AQI="}, {"name", ""}}}};
    const std::vector<Effect> ok = effectsFromJson(json::array({good}));
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].plugin.name, "Plugin VST3");
    EXPECT_EQ(ok[0].plugin.state, std::string("\x01\x02", 2));
    EXPECT_EQ(ok[0].params, ParamValues{});

    const json bad[] = {
        {{"type", "vst3"}},
        {{"type", "vst3"}, {"plugin", "x"}},
        {{"type", "vst3"}, {"plugin", {{"path", ""}}}},
        {{"type", "vst3"}, {"plugin", {{"path", 5}}}},
    };
    // Each slot is read in an array of its own, so a failure prints the one that was kept.
    for (const json& b : bad) EXPECT_TRUE(effectsFromJson(json::array({b})).empty()) << b.dump();
    // Plug-in fields of other types read as empty text, never as an error.
    const json odd = {{"type", "vst3"}, {"plugin", {{"path", "/a.vst3"}, {"uid", 5}, {"state", nullptr}}}};
    const std::vector<Effect> o = effectsFromJson(json::array({odd}));
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].plugin.uid, "");
    EXPECT_EQ(o[0].plugin.state, "");
}

// A state text that is empty or not base64 keeps its slot, goes back into the file exactly as
// it came, and gives way once a state is captured from the plug-in.
TEST(EffectJson, UndecodedStateTextKeepsItsSlotAndIsWrittenBackUnchanged) {
    // The texts cover plain garbage, nothing at all, a space or line break inside otherwise valid
    // base64, padding alone, and bytes outside ASCII.
    for (const std::string text : {"@@@ no es base64 ###", "", "AQ I=", "AQ\nI=", "=", "\xc3\xb1\x01"}) {
        SCOPED_TRACE(text);
        const json slot = {{"id", "s1"},
                           {"type", "vst3"},
                           {"plugin",
                            {{"path", "/p/ZamComp.vst3"}, {"uid", "ABC"}, {"name", "ZamComp"}, {"state", text}}}};
        std::vector<Effect> chain = effectsFromJson(json::array({slot}));
        ASSERT_EQ(chain.size(), 1u);
        // This refers into the chain, so the comparisons with it must come before the plug-in's
        // state is changed below.
        const PluginRef& ref = chain[0].plugin;
        EXPECT_EQ(ref.path, "/p/ZamComp.vst3");
        EXPECT_EQ(ref.uid, "ABC");
        EXPECT_EQ(ref.name, "ZamComp");
        EXPECT_EQ(ref.state, "");
        ASSERT_TRUE(ref.undecodedState.has_value());
        EXPECT_EQ(*ref.undecodedState, text);
        const json written = effectsToJson(chain);
        EXPECT_EQ(written.at(0).at("plugin").at("state").get<std::string>(), text);
        EXPECT_EQ(effectsFromJson(written).at(0).plugin, ref) << "reads back the same";

        // Plays the part of a capture: the new bytes go in and the kept text is cleared, after
        // which the writer encodes the state again.
        chain[0].plugin.state = std::string("\x01\x02", 2);
        chain[0].plugin.undecodedState.reset();
        EXPECT_EQ(effectsToJson(chain).at(0).at("plugin").at("state"), "AQI=");
    }
}

TEST(EffectJson, TypeErrorsOfTypeIdEnabledAreRaised) {
    // Unlike a bad parameter, these end the whole read. The number 1 is not accepted as a boolean,
    // and an explicit null is not the same as leaving the key out.
    for (const char* text : {R"([{"type":5}])", R"([{"type":"eq","id":7}])", R"([{"type":"eq","enabled":1}])",
                             R"([{"type":"eq","enabled":null}])"}) {
        EXPECT_THROW(effectsFromJson(json::parse(text)), json::type_error) << text;
    }
}

}  // namespace
}  // namespace tavro
