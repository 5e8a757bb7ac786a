/*
 * Fixes the root's placement in Layer and stores the radius.
 */
#include "scene/world.h"

World::World(const wxString& name, double radius)
    : Layer(name, Vector(0, 0, 0), Quaternion(0, 0, 0, 1), nullptr), radius(radius) {}

World::~World() = default;
