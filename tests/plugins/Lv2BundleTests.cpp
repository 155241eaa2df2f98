// Reads the built LV2 bundle with lilv, as every host reads it, and holds its turtle to the
// parameter table and the factory presets: the turtle is written by hand, not by a program run
// at build time, so nothing else keeps the two together.

#include "engine/ParameterTable.h"
#include "session/presets/FactoryPresets.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cmath>
#include <map>
#include <string>

namespace
{
    // The plug-in URI that SetUp looks for among every plug-in lilv loads. A bundle declaring any
    // other URI fails every test.
    constexpr const char* pluginUri = "https://kestrun.invalid/plugins/kestrun";

    // Gives each test a fresh lilv world with the plug-in found. The helpers hand out nodes that
    // the fixture frees, so the tests can build nodes inline.
    class Lv2Bundle : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // Loads every bundle lilv can find, LV2_PATH included. When the assertion fails, the
            // test body is skipped but TearDown still runs.
            lilv_world_load_all (world);
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
            ASSERT_NE (plugin, nullptr) << "no plug-in " << pluginUri << " on LV2_PATH";
        }

        // The nodes are freed before the world they were made in.
        void TearDown() override
        {
            for (auto* node : nodes)
                lilv_node_free (node);

            lilv_node_free (uri);
            lilv_world_free (world);
        }

        // Every call makes a new node, even for the same text. It is kept in `nodes` so that
        // TearDown frees it.
        LilvNode* node (const char* text)
        {
            nodes.push_back (lilv_new_uri (world, text));
            return nodes.back();
        }

        // The symbol node is only needed for the lookup and is freed at once. The port returned
        // belongs to the plug-in and is null for an unknown symbol.
        const LilvPort* port (const char* symbol)
        {
            auto* name = lilv_new_string (world, symbol);
            const auto* found = lilv_plugin_get_port_by_symbol (plugin, name);
            lilv_node_free (name);
            return found;
        }

        bool portHas (const LilvPort* found, const char* property) { return lilv_port_has_property (plugin, found, node (property)); }

        // The member initialisers run before SetUp, so the world and the URI node already exist
        // when SetUp loads the bundles.
        LilvWorld* world = lilv_world_new();
        LilvNode* uri = lilv_new_uri (world, pluginUri);
        const LilvPlugin* plugin = nullptr;
        std::vector<LilvNode*> nodes;
    };

    constexpr const char* lv2 = "http://lv2plug.in/ns/lv2core#";

    // Joins a namespace prefix and a local name into a full URI string.
    std::string in (const char* prefix, const char* name) { return std::string (prefix) + name; }
}

TEST_F (Lv2Bundle, HasEveryParameterAsAControlPortWithTheTablesRangeAndDefault)
{
    // Two stereo audio ports each way, then the table's ten, enabled, latency and the two atom ports.
    EXPECT_EQ (lilv_plugin_get_num_ports (plugin), 4u + ParameterTable::rows.size() + 4u);

    for (size_t row = 0; row < ParameterTable::rows.size(); ++row)
    {
        const auto& expected = ParameterTable::rows[row];
        SCOPED_TRACE (expected.id);
        const auto* found = port (expected.id);
        ASSERT_NE (found, nullptr);

        // The table's rows follow the four audio ports: row 0 is port 4.
        EXPECT_EQ (lilv_port_get_index (plugin, found), 4 + row);
        EXPECT_TRUE (lilv_port_is_a (plugin, found, node (in (lv2, "ControlPort").c_str())));
        EXPECT_TRUE (lilv_port_is_a (plugin, found, node (in (lv2, "InputPort").c_str())));

        // The port name is a new node that the caller must free.
        auto* name = lilv_port_get_name (plugin, found);
        EXPECT_STREQ (lilv_node_as_string (name), expected.name);
        lilv_node_free (name);

        // lilv_port_get_range sets each pointer either to a new node or to null, and all three
        // must be present here.
        LilvNode *defaultValue = nullptr, *minimum = nullptr, *maximum = nullptr;
        lilv_port_get_range (plugin, found, &defaultValue, &minimum, &maximum);
        ASSERT_TRUE (defaultValue != nullptr && minimum != nullptr && maximum != nullptr);
        EXPECT_FLOAT_EQ (lilv_node_as_float (defaultValue), expected.defaultValue);
        EXPECT_FLOAT_EQ (lilv_node_as_float (minimum), expected.minimum);
        EXPECT_FLOAT_EQ (lilv_node_as_float (maximum), expected.maximum);
        lilv_node_free (defaultValue);
        lilv_node_free (minimum);
        lilv_node_free (maximum);

        // Hosts draw switches as switches.
        EXPECT_EQ (portHas (found, in (lv2, "toggled").c_str()), expected.kind == ParameterTable::Kind::onOff);
    }
}

TEST_F (Lv2Bundle, LevelsAreInDecibelsAndTheHostGetsBypassLatencyAndAtomPortsItMayLeaveOut)
{
    // These level ports must give decibels as their unit.
    for (const auto* symbol : { "input", "master", "gate" })
    {
        auto* unit = lilv_port_get (plugin, port (symbol), node ("http://lv2plug.in/ns/extensions/units#unit"));
        EXPECT_TRUE (unit != nullptr && lilv_node_equals (unit, node ("http://lv2plug.in/ns/extensions/units#db"))) << symbol;
        lilv_node_free (unit);
    }

    // Maps each port symbol to the local name of the designation it must carry: both atom ports
    // carry control.
    const std::map<std::string, const char*> designations { { "enabled", "enabled" }, { "latency", "latency" }, { "in", "control" }, { "out", "control" } };

    for (const auto& [symbol, designation] : designations)
    {
        const auto* found = port (symbol.c_str());
        ASSERT_NE (found, nullptr) << symbol;
        auto* value = lilv_port_get (plugin, found, node (in (lv2, "designation").c_str()));
        EXPECT_TRUE (value != nullptr && lilv_node_equals (value, node (in (lv2, designation).c_str()))) << symbol;
        lilv_node_free (value);

        // A host that connects none of them (lv2apply, pedalboards) still runs the plug-in.
        EXPECT_TRUE (portHas (found, in (lv2, "connectionOptional").c_str())) << symbol;
    }

    // The latency port must also mark itself as reporting latency.
    EXPECT_TRUE (portHas (port ("latency"), in (lv2, "reportsLatency").c_str()));

    // Nothing is required of the host.
    auto* required = lilv_plugin_get_required_features (plugin);
    // The list of required features must be empty.
    EXPECT_EQ (lilv_nodes_size (required), 0u);
    lilv_nodes_free (required);
}

TEST_F (Lv2Bundle, OffersTheFactoryPresetsAsPortValues)
{
    // Every preset the bundle relates to the plug-in is counted, and the count must match the
    // factory list.
    auto* presets = lilv_plugin_get_related (plugin, node ("http://lv2plug.in/ns/ext/presets#Preset"));
    ASSERT_EQ (lilv_nodes_size (presets), FactoryPresets::presets.size());

    for (size_t index = 0; index < FactoryPresets::presets.size(); ++index)
    {
        const auto& expected = FactoryPresets::presets[index];
        SCOPED_TRACE (expected.name);
        // The framework-made plug-in's preset URIs, so a session naming one finds it again.
        auto* presetUri = node ((std::string (pluginUri) + ":preset" + std::to_string (index + 1)).c_str());
        // Preset URIs are the plug-in URI plus ":preset" and a number counted from 1: index 0
        // becomes ":preset1".
        ASSERT_TRUE (lilv_nodes_contains (presets, presetUri));
        // Loads the preset's own data, so that its label and port values can be queried.
        lilv_world_load_resource (world, presetUri);

        auto* label = lilv_world_get (world, presetUri, node ("http://www.w3.org/2000/01/rdf-schema#label"), nullptr);
        EXPECT_STREQ (label != nullptr ? lilv_node_as_string (label) : "", expected.name);
        lilv_node_free (label);

        // Port symbol mapped to the preset's value for it.
        std::map<std::string, float> values;
        auto* ports = lilv_world_find_nodes (world, presetUri, node (in (lv2, "port").c_str()), nullptr);

        LILV_FOREACH (nodes, i, ports)
        {
            auto* symbol = lilv_world_get (world, lilv_nodes_get (ports, i), node (in (lv2, "symbol").c_str()), nullptr);
            auto* value = lilv_world_get (world, lilv_nodes_get (ports, i), node ("http://lv2plug.in/ns/ext/presets#value"), nullptr);

            // Entries missing a symbol or a value are skipped, and the size check below catches
            // them.
            if (symbol != nullptr && value != nullptr)
                values[lilv_node_as_string (symbol)] = lilv_node_as_float (value);

            lilv_node_free (symbol);
            lilv_node_free (value);
        }

        lilv_nodes_free (ports);
        // Each preset must give a value for every table row.
        ASSERT_EQ (values.size(), ParameterTable::rows.size());

        // Values are compared row by row against the factory preset's list.
        for (size_t row = 0; row < ParameterTable::rows.size(); ++row)
            EXPECT_FLOAT_EQ (values[ParameterTable::rows[row].id], expected.values[row]) << ParameterTable::rows[row].id;
    }

    lilv_nodes_free (presets);
}

TEST_F (Lv2Bundle, TakesTheCabinetAsAFileParameterThatPedalboardsList)
{
    // The node for the plug-in's cabinet file parameter.
    auto* cabinet = node ("https://kestrun.invalid/plugins/kestrun#cabinet");
    // The plug-in must list the cabinet among its writable parameters.
    auto* writable = lilv_plugin_get_value (plugin, node ("http://lv2plug.in/ns/ext/patch#writable"));
    EXPECT_TRUE (writable != nullptr && lilv_nodes_contains (writable, cabinet));
    lilv_nodes_free (writable);

    // Its range must be a path.
    auto* range = lilv_world_get (world, cabinet, node ("http://www.w3.org/2000/01/rdf-schema#range"), nullptr);
    EXPECT_TRUE (range != nullptr && lilv_node_equals (range, node ("http://lv2plug.in/ns/ext/atom#Path")));
    lilv_node_free (range);

    // The file-types property must name both "ir" and "cabsim".
    auto* types = lilv_world_get (world, cabinet, node ("http://moddevices.com/ns/mod#fileTypes"), nullptr);
    ASSERT_NE (types, nullptr);
    const std::string listed = lilv_node_as_string (types);
    EXPECT_NE (listed.find ("ir"), std::string::npos);
    EXPECT_NE (listed.find ("cabsim"), std::string::npos);
    lilv_node_free (types);
}
