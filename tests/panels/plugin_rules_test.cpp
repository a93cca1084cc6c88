// The plug-in menu's and generic editor's decisions, headless: the entry of a bundle by its
// classes, the rescan tooltip, the widget by step count, the combo's selected item, the filter.
#include <gtest/gtest.h>

#include "panels/plugin_rules.h"

namespace tavro {
namespace {

// Calls the plug-in rules directly, with no window and no plug-in loaded. One test runs a table of
// class lists against a single bundle; the other passes boundary numbers and short texts to the
// smaller helpers. The class records set four fields and leave the rest at their defaults.
vst3::ClassInfo cls(const std::string& cid, const std::string& name, const std::string& vendor, bool instrument) {
    vst3::ClassInfo c;
    c.cid = cid;
    c.name = name;
    c.vendor = vendor;
    c.isInstrument = instrument;
    return c;
}

TEST(PluginRules, EntryByClasses) {
    // The "%s" has to come back untouched in labels and tooltips; text run through a printf-style
    // formatter would no longer match.
    const vst3::PluginInfo b{"/p/Eco%s.vst3", "Eco%s"};
    struct Case {
        const char* what;
        std::vector<vst3::ClassInfo> classes;
        bool nested, enabled;
        std::string label, tooltip, classId;
    };
    // Exactly one effect lends the entry its name and id, and instruments do not count: with S
    // listed before A1, A1 is still chosen. With none or two, the id stays empty and the label
    // starts from the bundle's name.
    const std::vector<Case> cases = {
        {"no module information", {}, false, true, "Eco%s", "/p/Eco%s.vst3", ""},
        {"one effect with vendor", {cls("A1", "Eco", "Fab", false)}, false, true, "Eco", "Fab\n/p/Eco%s.vst3", "A1"},
        {"one effect without vendor", {cls("A1", "Eco", "", false)}, false, true, "Eco", "/p/Eco%s.vst3", "A1"},
        {"effect and instrument", {cls("S", "Sinte", "F", true), cls("A1", "Eco", "F", false)}, false, true, "Eco",
         "F\n/p/Eco%s.vst3", "A1"},
        {"instruments only", {cls("S", "Sinte", "F", true)}, false, false, "Eco%s (instrumento)",
         "Los instrumentos VST3 aun no se pueden alojar (PENDIENTE).", ""},
        {"two effects", {cls("A1", "Uno", "F", false), cls("A2", "Dos", "F", false)}, true, true, "Eco%s",
         "/p/Eco%s.vst3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PluginMenuEntry e = pluginMenuEntry(b, c.classes.empty() ? nullptr : &c.classes);
        EXPECT_EQ(e.nested, c.nested);
        EXPECT_EQ(e.enabled, c.enabled);
        EXPECT_EQ(e.label, c.label);
        EXPECT_EQ(e.tooltip, c.tooltip);
        EXPECT_EQ(e.classId, c.classId);
        EXPECT_EQ(e.effects.size(), c.nested ? 2u : 0u);
    }
    // The loop turns an empty list into null, so the pointer to an empty list is tried here; it
    // must not be taken for an instruments-only bundle.
    const std::vector<vst3::ClassInfo> none;
    EXPECT_EQ(pluginMenuEntry(b, &none).label, "Eco%s") << "an empty list is no information";
}

TEST(PluginRules, WidgetsChoicesFilterAndTexts) {
    const std::vector<std::pair<int, PluginParamWidget>> widgets = {
        {-1, PluginParamWidget::Slider}, {0, PluginParamWidget::Slider},  {1, PluginParamWidget::Toggle},
        {2, PluginParamWidget::Choice},  {64, PluginParamWidget::Choice}, {65, PluginParamWidget::Slider}};
    for (const auto& [steps, w] : widgets) EXPECT_EQ(pluginParamWidget(steps), w) << steps;
    EXPECT_EQ(pluginChoiceIndex(4, 0.625), 3);  // 2.5 rounds away from zero
    // 4 * 0.6 = 2.4, which rounds down to 2.
    EXPECT_EQ(pluginChoiceIndex(4, 0.6), 2);
    EXPECT_EQ(pluginChoiceIndex(64, 1.0), 64);
    // 1.5 * 64 = 96 is held at 64, the last index of 65 items; below, -0.6 is held at 0.
    EXPECT_EQ(pluginChoiceIndex(64, 1.5), 64);
    EXPECT_EQ(pluginChoiceIndex(3, -0.2), 0);

    vst3::ParamInfo p;
    p.title = "Umbral GANANCIA";
    EXPECT_TRUE(pluginParamListed(p, ""));
    EXPECT_TRUE(pluginParamListed(p, lowerAscii("GaNaN")));
    EXPECT_FALSE(pluginParamListed(p, "ratio"));
    p.hidden = true;
    EXPECT_FALSE(pluginParamListed(p, ""));
    // Cleared first, so that the bypass flag alone has to drop the parameter.
    p.hidden = false;
    p.bypass = true;
    EXPECT_FALSE(pluginParamListed(p, ""));
    EXPECT_EQ(lowerAscii("ÁB\xff"), "Áb\xff") << "only ASCII letters change";

    // The flag separates a plug-in with no parameters from a filter that matches none.
    EXPECT_STREQ(pluginParamsEmptyText(false), "El plugin no publica parametros.");
    EXPECT_STREQ(pluginParamsEmptyText(true), "Ningun parametro coincide.");
    EXPECT_EQ(pluginRescanTooltip({"/a", "/b c"}), "Busca archivos .vst3 sin cargarlos en:\n/a\n/b c");
    EXPECT_EQ(pluginEditLabel("ZamComp"), "Plugin: ZamComp");
}

}  // namespace
}  // namespace tavro
