#include "scene.h"

#include <cmath>

namespace render {

namespace {

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(double s, Vec3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 normalize(Vec3 a) { return (1.0 / std::sqrt(dot(a, a))) * a; }

struct Sphere {
    Vec3 centre;
    double radius;
    uint32_t id;
};

const Sphere spheres[] = {
    {{-1.45, 0.75, 0.6}, 0.75, id_red_sphere},
    {{0.35, 1.0, 2.2}, 1.0, id_glow_sphere},
    {{1.55, 0.6, -0.1}, 0.6, id_glass_sphere},
};

const Vec3 to_sun = normalize({-0.45, 0.8, -0.4});
constexpr double sun_strength = 1.5;
constexpr double ambient = 0.18;
constexpr double never = 1e300;

// Nearest t > t_min where the ray meets the sphere, or `never`.
double hit_sphere(const Sphere& s, const Ray& ray, double t_min) {
    Vec3 oc = ray.origin - s.centre;
    double b = dot(oc, ray.dir);
    double c = dot(oc, oc) - s.radius * s.radius;
    double disc = b * b - c;
    if (disc < 0.0) return never;
    double root = std::sqrt(disc);
    if (-b - root > t_min) return -b - root;
    if (-b + root > t_min) return -b + root;
    return never;
}

double hit_floor(const Ray& ray, double t_min) {
    if (ray.dir.y >= 0.0) return never;
    double t = -ray.origin.y / ray.dir.y;
    return t > t_min ? t : never;
}

bool in_shadow(Vec3 p) {
    Ray to_light{p, to_sun};
    for (const Sphere& s : spheres)
        if (hit_sphere(s, to_light, 1e-6) < never) return true;
    return false;
}

Color sky(Vec3 dir) {
    double up = dir.y > 0.0 ? dir.y : 0.0;
    double h = 1.0 - up;
    Color c{static_cast<float>(0.08 + 0.55 * h * h), static_cast<float>(0.18 + 0.45 * h * h),
            static_cast<float>(0.55 + 0.2 * h), static_cast<float>(0.25 + 0.75 * up)};
    if (dot(dir, to_sun) > 0.9985) c = Color{24.0f, 21.0f, 16.0f, 1.0f};  // the sun's disc
    return c;
}

float light_at(Vec3 p, Vec3 normal) {
    double lambert = dot(normal, to_sun);
    if (lambert <= 0.0 || in_shadow(p)) lambert = 0.0;
    return static_cast<float>(ambient + sun_strength * lambert);
}

Color shade_floor(Vec3 p) {
    bool dark = (static_cast<long>(std::floor(p.x)) + static_cast<long>(std::floor(p.z))) & 1;
    float albedo = dark ? 0.08f : 0.45f;
    float light = light_at(p, {0.0, 1.0, 0.0});
    return Color{albedo * light, albedo * light, albedo * 0.95f * light, 1.0f};
}

// x to the 60th by multiplications alone, which round the same on every
// target, where the C libraries' pow differs in the last bits.
double power60(double x) {
    double x4 = (x * x) * (x * x), x8 = x4 * x4, x16 = x8 * x8, x32 = x16 * x16;
    return ((x32 * x16) * x8) * x4;
}

Color shade_sphere(const Sphere& s, const Ray& ray, Vec3 p) {
    if (s.id == id_glow_sphere) return Color{4.0f, 1.9f, 0.45f, 1.0f};
    Vec3 n = (1.0 / s.radius) * (p - s.centre);
    float light = light_at(p, n);
    if (s.id == id_red_sphere) return Color{0.85f * light, 0.1f * light, 0.07f * light, 1.0f};
    // Glass: a faint blue body with a hot highlight, half covering.
    Vec3 half = normalize(to_sun - ray.dir);
    double highlight = dot(n, half);
    highlight = highlight > 0.0 ? power60(highlight) * 9.0 : 0.0;
    auto body = [&](float albedo) { return static_cast<float>(albedo * light + highlight); };
    return Color{body(0.1f), body(0.3f), body(0.85f), 0.5f};
}

}  // namespace

SceneHit trace_scene(const Ray& ray, double t_min) {
    double nearest = hit_floor(ray, t_min);
    const Sphere* hit = nullptr;
    for (const Sphere& s : spheres) {
        double t = hit_sphere(s, ray, t_min);
        if (t < nearest) nearest = t, hit = &s;
    }
    if (nearest == never) return {sky(ray.dir), id_sky, HUGE_VAL};
    Vec3 p = ray.origin + nearest * ray.dir;
    if (hit == nullptr) return {shade_floor(p), id_floor, nearest};
    return {shade_sphere(*hit, ray, p), hit->id, nearest};
}

Camera::Camera(int width_, int height_) : width(width_), height(height_) {
    origin = {0.0, 1.25, -6.0};
    forward = normalize(Vec3{0.0, 0.85, 1.0} - origin);
    right = normalize(cross({0.0, 1.0, 0.0}, forward));
    up = cross(forward, right);
    tan_half_fov = std::tan(19.0 * 3.14159265358979323846 / 180.0);
}

Ray Camera::primary(int px, int py, int sx, int sy, int n) const {
    double aspect = static_cast<double>(width) / height;
    double x = static_cast<double>(px) * n + sx + 0.5, y = static_cast<double>(py) * n + sy + 0.5;
    double across = (2.0 * x / (static_cast<double>(width) * n) - 1.0) * tan_half_fov * aspect;
    double down = (1.0 - 2.0 * y / (static_cast<double>(height) * n)) * tan_half_fov;
    return {origin, normalize(forward + across * right + down * up)};
}

// The panes stand square to the camera, the front one at distance 2 over the
// middle of the view. Each pane behind stands a quarter of a unit farther
// off, is scaled up to look as large as the front one, and is moved, as the
// camera sees it, by an eighth of its width to the right and an eighth of its
// height up from the pane in front.
PaneHit hit_pane(const Camera& camera, const Ray& ray, int pane) {
    constexpr double front = 2.0, apart = 0.25, cover = 0.62, stagger = 0.25;
    double distance = front + pane * apart;
    double along = dot(ray.dir, camera.forward);
    double t = distance / along;
    Vec3 p = (t * ray.dir) - (distance * camera.forward);
    double half_h = distance * camera.tan_half_fov * cover;
    double half_w = half_h * camera.width / camera.height;
    // From -1 to 1 across the pane: its centre lies `stagger` times `pane`
    // half-sides off the middle of the view.
    double x = dot(p, camera.right) / half_w - stagger * pane;
    double y = dot(p, camera.up) / half_h - stagger * pane;
    if (x < -1.0 || x > 1.0 || y < -1.0 || y > 1.0) return {false, 0.0, 0.0f, 0.0f};
    return {true, t, static_cast<float>((x + 1.0) / 2.0), static_cast<float>((1.0 - y) / 2.0)};
}

}  // namespace render
