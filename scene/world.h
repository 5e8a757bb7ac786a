#pragma once

#include "scene/layer.h"

// The root layer of a planet: at the origin, unrotated, with the planet's radius.
// Owned by the frame; destroying it destroys the whole tree.
class World : public Layer {
public:
    World(const wxString& name, double radius);
    ~World() override;

    double radius;  // metres
};
