/*
 * Tests how initialise, update, render and destruction travel through a tree of layers. A
 * recording subclass writes its calls into a journal that the whole tree shares, and a test
 * compares that list with the expected order. Typically a world is built on the stack,
 * heap-allocated layers are appended to it, and passes are started from the root; for failures a
 * layer is told to throw and a capturing log is read back. Layers also write to the journal while
 * being destroyed, so the journal has to be declared before the world.
 */
#include "scene/layer.h"

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/exception.h"
#include "scene/world.h"
#include "support/testlog.h"

namespace {
// Records every pass into a shared journal, and throws on request.
struct Journal {
    std::vector<std::string> calls;
};

// What a pass throws: nothing, the program's own Exception, or what the program does not
// throw itself but a library or the allocator may.
enum class Fault { None, AnException, OutOfMemory, AStandardException };

// Returns normally for None, so callers need no check of their own. The message travels in the
// Exception and the runtime_error; bad_alloc carries its own text, which is why the tests expect
// "std::bad_alloc" in that case.
void raise(Fault fault, const char* message) {
    switch (fault) {
    case Fault::None:
        return;
    case Fault::AnException:
        throw Exception(message);
    case Fault::OutOfMemory:
        throw std::bad_alloc();
    case Fault::AStandardException:
        throw std::runtime_error(message);
    }
}

// The initialize and update overrides call the base, which carries the pass on to the children.
// The render override does not, yet children still get drawn: the pass visits them outside a
// layer's own render.
class RecordingLayer : public Layer {
public:
    RecordingLayer(const char* name, Layer* parent, Journal& journal)
        : Layer(name, parent), journal(journal) {}
    // A derived destructor runs before the base one, so the name is still alive and a layer's
    // entry comes before those of the subtree that the base deletes.
    ~RecordingLayer() override { journal.calls.push_back("~" + std::string(name.utf8_str())); }

    void initialize() override {
        journal.calls.push_back("initialize " + std::string(name.utf8_str()));
        // The attempt is already in the journal when this throws. The base call below is then
        // skipped, which leaves the layer uninitialised.
        raise(throwOnInitialize, "cannot start");
        Layer::initialize();
    }
    void update() override {
        journal.calls.push_back("update " + std::string(name.utf8_str()));
        Layer::update();
    }
    void render(TamsaGLCanvas*) override {
        journal.calls.push_back("render " + std::string(name.utf8_str()));
        if (renderFailures > 0) {
            // Counted down before the throw, since nothing after it would run. With 3 set, passes
            // one to three throw and the fourth returns normally.
            --renderFailures;
            raise(throwOnRender, "cannot draw");
        }
    }

    // Borrowed, not owned: it must outlive the layer, whose destructor still writes to it.
    Journal& journal;
    Fault throwOnInitialize = Fault::None;
    Fault throwOnRender = Fault::None;
    int renderFailures = 1;  // passes that throw throwOnRender
};

// The constructor sets just the parent link, so the layer has to be put into the array here as
// well. From then on the parent deletes it; the returned pointer is for adjusting and checking it.
RecordingLayer* append(Layer* parent, const char* name, Journal& journal) {
    RecordingLayer* layer = new RecordingLayer(name, parent, journal);
    parent->children.push_back(layer);
    return layer;
}

using Calls = std::vector<std::string>;
}  // namespace

TEST(Layer, ConstructionLeavesTheLayerEnabledUninitialisedAndUnattached) {
    World world("Earth", 6378137);
    // Not in the world's array, so the world does not delete this stack object.
    Layer layer("child", &world);
    EXPECT_TRUE(layer.enabled);
    EXPECT_FALSE(layer.initialized);
    EXPECT_FALSE(layer.updated);
    EXPECT_TRUE(layer.children.empty());
    EXPECT_TRUE(layer.comment.empty());
    EXPECT_EQ(layer.parent, &world);
    EXPECT_TRUE(world.children.empty());  // the scene builder appends, not the constructor
    EXPECT_EQ(world.parent, nullptr);
    EXPECT_EQ(world.radius, 6378137);
    EXPECT_EQ(world.orientation.w, 1);
    EXPECT_EQ(world.position.x, 0);

    Layer placed("placed", Vector(1, 2, 3), Quaternion(0, 0, 1, 0), &world);
    EXPECT_EQ(placed.position.z, 3);
    EXPECT_EQ(placed.orientation.z, 1);
}

TEST(Layer, PassesVisitEnabledChildrenInOrderAndSkipDisabledSubtrees) {
    // Outside the inner block, so that the entries written during the world's destruction can be
    // read afterwards.
    Journal journal;
    {
        World world("Earth", 1);
        RecordingLayer* a = append(&world, "a", journal);
        append(a, "a1", journal);
        RecordingLayer* b = append(&world, "b", journal);
        append(b, "b1", journal);
        // b1 itself stays enabled, so its absence from the passes below comes from its parent
        // being skipped.
        b->enabled = false;
        append(&world, "c", journal);

        world.update();
        EXPECT_TRUE(world.initialized);
        EXPECT_FALSE(b->initialized);
        // The world's initialise visits the enabled children; each child's own update
        // then finds it initialised (or initialises it again when it is not).
        EXPECT_EQ(journal.calls, (Calls{"initialize a", "initialize a1", "initialize c", "update a",
                                        "update a1", "update c"}));

        // Emptied so that the second update is seen alone: with the layers initialised, no
        // "initialize" entries return.
        journal.calls.clear();
        world.update();
        EXPECT_EQ(journal.calls, (Calls{"update a", "update a1", "update c"}));

        journal.calls.clear();
        world.render(nullptr);
        // A subtree is drawn before its own root.
        EXPECT_EQ(journal.calls, (Calls{"render a1", "render a", "render c"}));
        journal.calls.clear();
    }
    // Destruction goes through the array in order, each child's subtree after the child.
    EXPECT_EQ(journal.calls, (Calls{"~a", "~a1", "~b", "~b1", "~c"}));
}

TEST(Layer, ADisabledWorldIsNeverInitialisedOrDrawn) {
    Journal journal;
    World world("Earth", 1);
    append(&world, "a", journal);
    world.enabled = false;
    world.update();
    world.renderChildren(nullptr);
    EXPECT_FALSE(world.initialized);
    EXPECT_TRUE(journal.calls.empty());
    journal.calls.clear();
}

TEST(Layer, AnEmptyWorldBecomesInitialisedOnItsFirstUpdate) {
    World world("Earth", 1);
    world.update();
    EXPECT_TRUE(world.initialized);
    world.render(nullptr);
}

TEST(Layer, ChildrenWithoutAParentAreAdoptedEvenWhenDisabled) {
    Journal journal;
    World world("Earth", 1);
    RecordingLayer* orphan = append(&world, "orphan", journal);
    // append has set the parent, so the link is cut by hand to give the update something to adopt.
    orphan->parent = nullptr;
    RecordingLayer* disabledOrphan = append(&world, "disabled", journal);
    disabledOrphan->parent = nullptr;
    disabledOrphan->enabled = false;
    world.update();
    EXPECT_EQ(orphan->parent.load(), &world);
    EXPECT_EQ(disabledOrphan->parent, &world);
    journal.calls.clear();
    // The two layers are deleted by hand below; left in the array they would be deleted again by
    // the world's destructor.
    world.children.clear();
    delete orphan;
    delete disabledOrphan;
}

// The update thread adopts a child while the GUI thread asks for a repaint through it (a
// cached picture that cannot be used reports from render): ThreadSanitizer watches the link.
TEST(Layer, AnAdoptionOnTheUpdateThreadIsSeenWholeByARepaintRequestOnTheGuiThread) {
    // An orphan is adopted once, so every round needs a new world and a new orphan to give the two
    // threads another chance to overlap.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        World world("Earth", 1);
        Layer* orphan = new Layer("orphan", nullptr);
        world.children.push_back(orphan);
        std::atomic<bool> adopted(false);
        std::thread update([&] {
            world.update();
            // Pairs with the acquire load in the loop below: once the GUI side reads true, the
            // finished update is visible to it.
            adopted.store(true, std::memory_order_release);
        });
        // At least one request while the adoption may be under way.
        do {
            orphan->flagUpdatedLayers();
        } while (!adopted.load(std::memory_order_acquire));
        update.join();
        // Requests in the loop may already have raised the flag. Lowering it makes the next
        // request prove that it reaches the world through the adopted link.
        world.updated = false;
        orphan->flagUpdatedLayers();
        EXPECT_EQ(orphan->parent.load(), &world);
        EXPECT_TRUE(world.updated);
    }
}

TEST(Layer, AFailingChildInitialisationLogsOneLineAndTheOthersGoOn) {
    // The expected line is made of the initialising layer's name, the exception's text and, in
    // brackets, the failing child's name.
    struct Case { const char* name; Fault fault; const char* line; };
    const Case cases[] = {
        {"an Exception", Fault::AnException, "Earth: cannot start (Base Image)"},
        {"out of memory", Fault::OutOfMemory, "Earth: std::bad_alloc (Base Image)"},
        {"a library's exception", Fault::AStandardException, "Earth: cannot start (Base Image)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        World world("Earth", 1);
        RecordingLayer* first = append(&world, "first", journal);
        RecordingLayer* second = append(&world, "Base Image", journal);
        RecordingLayer* third = append(&world, "third", journal);
        second->throwOnInitialize = c.fault;

        ScopedCapturingLog capture;
        // Called directly rather than through update, which would try the failed child again and
        // could add a second error.
        world.initialize();
        const std::vector<wxString> errors = capture.log().texts(wxLOG_Error);
        // Has to be an ASSERT: the next line reads errors[0], which must exist.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.line);
        EXPECT_TRUE(first->initialized);
        EXPECT_FALSE(second->initialized);
        EXPECT_TRUE(third->initialized);
        EXPECT_TRUE(world.initialized);
        second->throwOnInitialize = Fault::None;
    }
}

TEST(Layer, AFailingRenderStopsThePassAndTheNextPassTriesAgain) {
    // Three failing passes: an Exception is logged every time, anything else the first
    // time its message is met.
    struct Case { const char* name; Fault fault; const char* line; size_t lines; };
    const Case cases[] = {
        {"an Exception", Fault::AnException, "cannot draw", 3},
        {"out of memory", Fault::OutOfMemory, "std::bad_alloc", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        World world("Earth", 1);
        RecordingLayer* first = append(&world, "first", journal);
        append(&world, "second", journal);
        first->throwOnRender = c.fault;
        // Matches the three passes of the loop, so the fourth pass below is the first to get
        // through.
        first->renderFailures = 3;

        ScopedCapturingLog capture;
        for (int pass = 0; pass < 3; ++pass) {
            journal.calls.clear();
            world.renderChildren(nullptr);
            // The entry is written before the throw, and "second" is missing because the failure
            // ended the pass.
            EXPECT_EQ(journal.calls, (Calls{"render first"}));
        }
        const std::vector<wxString> errors = capture.log().texts(wxLOG_Error);
        EXPECT_EQ(errors.size(), c.lines);
        for (const wxString& e : errors)
            EXPECT_EQ(e, c.line);

        journal.calls.clear();
        world.renderChildren(nullptr);
        EXPECT_EQ(journal.calls, (Calls{"render first", "render second"}));
        journal.calls.clear();
    }
}

TEST(Layer, FlagUpdatedLayersRaisesOnlyTheRootsFlag) {
    Journal journal;
    World world("Earth", 1);
    RecordingLayer* a = append(&world, "a", journal);
    RecordingLayer* b = append(a, "b", journal);
    RecordingLayer* c = append(b, "c", journal);
    // The request climbs from c through b and a to the world; the layers on the way keep their
    // flags down.
    c->flagUpdatedLayers();
    EXPECT_TRUE(world.updated);
    EXPECT_FALSE(a->updated);
    EXPECT_FALSE(b->updated);
    EXPECT_FALSE(c->updated);

    // A root without a parent is the end of its own chain, so it raises its own flag.
    World other("Mars", 1);
    other.flagUpdatedLayers();
    EXPECT_TRUE(other.updated);
    journal.calls.clear();
}
