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
    id_second_pane = 6,  // then 7 for the third pane, and so on
};

struct SceneHit {
    Color color;
    uint32_t id;
    double t;  // distance along the ray; infinite for the sky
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
    // Through the centre of cell (sx, sy) of an n x n grid over pixel (px, py):
    // the ray of pixel (px * n + sx, py * n + sy) of a picture n times as wide
    // and high. With n = 1, through the pixel's centre.
    Ray primary(int px, int py, int sx = 0, int sy = 0, int n = 1) const;
};

struct PaneHit {
    bool hit;
    double t;    // distance along the primary ray
    float u, v;  // 0..1 across the pane, v downwards
};

// Pane 0 stands in front; each pane behind stands a little farther off, looks
// as large as the front one and is moved to the right and up from the one in
// front, so that parts of the view lie behind one, two or more panes.
PaneHit hit_pane(const Camera& camera, const Ray& ray, int pane = 0);

}  // namespace render
