// The messages of an incomplete scene graph.

#include "nodes_fixture.hpp"

#include "graph/links.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/graph_error.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_simulation.hpp"

namespace {

using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

// Builds partial scene graphs and compares the complete list of messages, so both the wording and
// the order count. The flag passed to errors() picks between instructions ("Create a ...") and
// short statements ("No ..."). link() takes the output by index and the input by label; as the
// ASSERT inside it leaves only the helper, a failed link is reported but the test goes on.
class Graph_Error_Test : public Nodes_Test {
protected:
    Strings errors(bool instructive) { return nodes::get_all_graph_errors(context.nodes, instructive); }
    void link(graph::Node* from, size_t output, graph::Node* to, std::string_view input) {
        ASSERT_TRUE(graph::try_link_pin(registry, from->outputs[output].get(),
                                        graph::find_input_pin_by_label(*to, input), false)
                        .can_link);
    }
};

// Missing nodes come before missing connections, and a connection is reported even when the nodes
// it would join do not exist.
TEST_F(Graph_Error_Test, EmptyGraph) {
    EXPECT_EQ(errors(true), (Strings{"Create a \"Simulation\" node", "Create a \"Scene\" node",
                                     "Create a \"Shading\" node",
                                     "Connect either \"Volume\" or \"Particles\" pins of the \"Scene\" node",
                                     "Connect the \"Scene\" node to the \"Shading\" node"}));
}

TEST_F(Graph_Error_Test, SimulationOnlyInShortForm) {
    add<nodes::Node_Simulation>();
    EXPECT_EQ(errors(false), (Strings{"No \"Scene\" node", "No \"Shading\" node",
                                      "No \"Volume\" no \"Particles\" connected to \"Scene\"",
                                      "\"Scene\" node not connected to \"Shading\""}));
}

TEST_F(Graph_Error_Test, TwoSimulationNodesCountAsNone) {
    // The instance limit guards the editor; a file or a paste can still hold two.
    add<nodes::Node_Simulation>();
    graph::Node* second = add<nodes::Node_Simulation>();
    EXPECT_EQ(errors(true).front(), "Create a \"Simulation\" node");
    // A switched-off node is not counted, which leaves exactly one Simulation and removes the
    // message.
    second->on = false;
    EXPECT_NE(errors(true).front(), "Create a \"Simulation\" node");
}

TEST_F(Graph_Error_Test, CompleteGraphButForTheLights) {
    auto* sim = add<nodes::Node_Simulation>();
    auto* scene = add<nodes::Node_Scene>();
    auto* shading = add<nodes::Node_Shading>();
    // Particles alone are enough; no Volume link is needed.
    link(sim, 1, scene, "Particles");
    // The link runs from the Shading node's output into the Scene node's input, the reverse of how
    // the message words it.
    link(shading, 0, scene, "Shading");
    // With the rest in place the missing light is the one message left; the empty graph above does
    // not mention it.
    EXPECT_EQ(errors(false), Strings{"Connect a lighting node to the \"Shading\" node"});
}

}  // namespace
