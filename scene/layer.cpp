/*
 * Walks a tree of layers: set-up and ticks go from parent to child, while drawing finishes each
 * child's subtree before the child's own render(). A tick initialises a layer that is not yet
 * ready, links children to their parent and offers a switched-off child updateSwitchedOff() in
 * place of update(). The flags are stored with release and read with acquire, so a thread that
 * sees one raised also sees what was written before it.
 */
#include "scene/layer.h"

#include "app/exception.h"

Layer::Layer(const wxString& name, Layer* parent)
    : Layer(name, Vector(0, 0, 0), Quaternion(0, 0, 0, 1), parent) {}

Layer::Layer(const wxString& name, const Vector& position, const Quaternion& orientation,
             Layer* parent)
    : initialized(false), parent(parent), updated(false), position(position),
      orientation(orientation), name(name), enabled(true) {}

Layer::~Layer() {
    for (Layer* child : children)
        delete child;
}

void Layer::initialize() {
    if (!enabled.load(std::memory_order_acquire))
        return;
    for (Layer* child : children) {
        if (!child->enabled.load(std::memory_order_acquire))
            continue;
        try {
            child->initialize();
        } catch (Exception& e) {
            Exception(name + ": " + e.message + " (" + child->name + ")").log();
        } catch (...) {
            Exception::logFirst(name + ": " + Exception::describeCurrent() + " (" +
                                child->name + ")");
        }
    }
    // Raised even when a child threw or was skipped: readiness is kept per layer, and this flag
    // speaks for this layer alone.
    initialized.store(true, std::memory_order_release);
}

void Layer::update() {
    if (!enabled.load(std::memory_order_acquire))
        return;
    // Catches a layer that was switched off when its parent was initialised: it is set up at its
    // first tick after being switched on.
    if (!initialized.load(std::memory_order_acquire))
        initialize();
    // The count is read again at every step.
    for (size_t i = 0; i < children.size(); ++i) {
        Layer* child = children[i];
        // Linked before the child's own update, so that a flagUpdatedLayers() made in there climbs
        // to the root instead of stopping at the child.
        if (!child->parent.load(std::memory_order_acquire))
            child->parent.store(this, std::memory_order_release);
        if (child->enabled.load(std::memory_order_acquire))
            child->update();
        else
            child->updateSwitchedOff();
    }
}

void Layer::updateSwitchedOff() {}

void Layer::render(TamsaGLCanvas* canvas) {
    renderChildren(canvas);
}

void Layer::renderChildren(TamsaGLCanvas* canvas) {
    if (!enabled.load(std::memory_order_acquire))
        return;
    for (Layer* child : children) {
        if (!child->enabled.load(std::memory_order_acquire))
            continue;
        try {
            child->renderChildren(canvas);
            child->render(canvas);
        } catch (Exception& e) {
            // The rest of this layer's children wait for the next pass.
            e.log();
            return;
        } catch (...) {
            Exception::logFirst(Exception::describeCurrent());
            return;
        }
    }
}

void Layer::flagUpdatedLayers() {
    Layer* root = this;
    while (Layer* up = root->parent.load(std::memory_order_acquire))
        root = up;
    root->updated.store(true, std::memory_order_release);
}
