#pragma once

#include <atomic>
#include <vector>

#include <wx/string.h>

#include "geometry/quaternion.h"
#include "geometry/vector.h"

class TamsaGLCanvas;

// A node of the scene tree. Initialised once and updated every tick on the update thread,
// rendered on the GUI thread. Owns its children; the tree's shape is fixed before the
// update thread starts, which afterwards changes only parent links, the flags and the
// root's `updated`.
class Layer {
public:
    Layer(const wxString& name, Layer* parent);
    Layer(const wxString& name, const Vector& position, const Quaternion& orientation, Layer* parent);
    virtual ~Layer();

    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    virtual void initialize();
    virtual void update();
    virtual void render(TamsaGLCanvas* canvas);
    // Called by the parent's update in place of update() while this layer is switched off:
    // one that the user may switch on again acts on that request here. Nothing by default.
    virtual void updateSwitchedOff();

    // Draws the enabled children, each child's subtree before the child itself.
    void renderChildren(TamsaGLCanvas* canvas);
    // Raises the root's `updated`, asking for one more render pass.
    void flagUpdatedLayers();

    // Written with release order once the layer's drawable data is complete; the render
    // pass reads it with acquire order before touching that data.
    std::atomic<bool> initialized;
    // Not owned; null at the root. Set on the update thread when a child appended without
    // one is adopted (release); followed by flagUpdatedLayers on either thread (acquire).
    std::atomic<Layer*> parent;
    std::vector<Layer*> children;  // owned, in the order they were appended
    std::atomic<bool> updated;     // meaningful on the root only
    Vector position;
    Quaternion orientation;
    wxString name;
    wxString comment;
    std::atomic<bool> enabled;
};
