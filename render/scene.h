// The built-in scene behind the pane: spheres on a checker floor under a sky,
// with HDR light and varying alpha.
#pragma once

#include <cstdint>

#include "color.h"

namespace render {

struct Vec3 {
    double x, y, z;
};

struct Ray {
    Vec3 origin;
    Vec3 dir;  // unit length
};

// What a continued ray can hit. The host writes these into the state's trace
// label, and reads them back as the object id of a pixel.
enum ObjectId : uint32_t {
    id_none = 0,  // no trace was made
    id_sky = 1,
    id_floor = 2,
    id_red_sphere = 3,
    id_glow_sphere = 4,
    id_glass_sphere = 5,
};

struct SceneHit {
    Color color;
    uint32_t id;
};

// The colour seen along `ray` beyond distance t_min. The result depends only
// on the ray and the nearest hit, so a ray continued past the pane sees
// exactly what the same ray sees with no pane.
SceneHit trace_scene(const Ray& ray, double t_min);

// A pinhole camera looking into the scene, and the pane in front of it.
struct Camera {
    int width, height;
    Vec3 origin, forward, right, up;
    double tan_half_fov;

    Camera(int width, int height);
    Ray primary(int px, int py) const;  // through the pixel's centre
};

struct PaneHit {
    bool hit;
    double t;    // distance along the primary ray
    float u, v;  // 0..1 across the pane, v downwards
};

PaneHit hit_pane(const Camera& camera, const Ray& ray);

}  // namespace render
