/*
 * Records written by the data-cache driver and read by the built-in transform library.
 *
 * Coordinates are pixel positions: (0, 0) is the centre of the top-left pixel, x grows to the
 * right and y grows downwards, so a W x H picture spans 0..W-1 by 0..H-1.
 *
 * The EIS, BDC and affine records describe, as the driver writes them ("raw" form), the sampling
 * map of a warp: for a destination position they give the position to read in the source. The
 * library's update_inverse functions turn a raw record into the "inverse" form, which describes
 * the same mapping but is cheap to evaluate from source to destination.
 *
 * All fields are native little-endian; the records hold no pointers and an all-zero record is
 * the identity.
 */
#ifndef DATACACHE_API_H
#define DATACACHE_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flag word bits. Callers test the enable bits to decide whether a record is handed over. */
#define DATACACHE_API_FLAG_ENABLE (UINT32_C(1) << 0)
/* EIS only: the shift is applied elsewhere (sensor crop), so this edge must not apply it. */
#define DATACACHE_API_EIS_FLAG_BYPASS (UINT32_C(1) << 1)
/* Set by the update_inverse functions; far from the bits callers test. */
#define DATACACHE_API_FLAG_INVERSE_FORM (UINT32_C(1) << 31)

#define DATACACHE_API_BDC_COEFF_COUNT 5
#define DATACACHE_API_BDC_RESERVED_WORDS 20

/*
 * Rotation of the picture about its centre. Positive angles turn the picture clockwise as it is
 * displayed: a source point at (centre + (u, v)) lands at
 * destination centre + (u cos(angle) - v sin(angle), u sin(angle) + v cos(angle)).
 * The centre of a W x H picture is ((W - 1) / 2, (H - 1) / 2); a zero size counts as 1.
 */
typedef struct datacache_api_rotation_type {
    float angle_deg;     /* 0 */
    uint32_t src_width;  /* 4 */
    uint32_t src_height; /* 8 */
    uint32_t dst_width;  /* 12 */
    uint32_t dst_height; /* 16 */
} datacache_api_rotation_type;

/*
 * Electronic image stabilisation. Raw form: (dx, dy) is the offset of the stabilised window in
 * the picture, src = dst + (dx, dy), so a source point moves by (-dx, -dy).
 * Inverse form: (dx, dy) is the source-to-destination shift, dst = src + (dx, dy).
 */
typedef struct datacache_api_eis_type {
    uint32_t flags;    /* 0 */
    float dx;          /* 4 */
    float dy;          /* 8 */
    uint32_t reserved; /* 12 */
} datacache_api_eis_type;

/*
 * Radial barrel/pincushion distortion correction about (center_x, center_y). With
 * r the distance of a destination point from the centre and p = r / norm_radius, its source
 * point lies on the same ray at distance r * (1 + k[0] p^2 + k[1] p^4 + ... + k[4] p^10).
 * valid_radius (pixels, 0 = norm_radius) is how far out the correction is used; the inverse is
 * fitted over it.
 * Inverse form adds inverse_k: for a source point at distance s, q = s / norm_radius, the
 * destination distance is about s * (1 + inverse_k[0] q^2 + ... + inverse_k[4] q^10) up to the
 * source distance inverse_valid_radius. The library refines that to the exact inverse of k.
 */
typedef struct datacache_api_bdc_type {
    uint32_t flags;                                      /* 0 */
    float center_x;                                      /* 4 */
    float center_y;                                      /* 8 */
    float norm_radius;                                   /* 12 */
    float valid_radius;                                  /* 16 */
    float k[DATACACHE_API_BDC_COEFF_COUNT];              /* 20 */
    float inverse_k[DATACACHE_API_BDC_COEFF_COUNT];      /* 40 */
    float inverse_valid_radius;                          /* 60 */
    uint32_t reserved[DATACACHE_API_BDC_RESERVED_WORDS]; /* 64 */
} datacache_api_bdc_type;

/*
 * Straighten image (horizon levelling). Raw form: src = (a x + b y + e, c x + d y + f) for a
 * destination point (x, y). Inverse form: the same six words hold the source-to-destination
 * map, dst = (a x + b y + e, c x + d y + f) for a source point (x, y).
 */
typedef struct datacache_api_affine_transform_type {
    float a;        /* 0 */
    float b;        /* 4 */
    float c;        /* 8 */
    float d;        /* 12 */
    float e;        /* 16 */
    float f;        /* 20 */
    uint32_t flags; /* 24 */
} datacache_api_affine_transform_type;

#ifdef __cplusplus
}
#define DATACACHE_API_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define DATACACHE_API_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The driver writes these bytes directly; any drift breaks the exchange. */
DATACACHE_API_STATIC_ASSERT(sizeof(float) == 4, "records use 32-bit floats");
DATACACHE_API_STATIC_ASSERT(sizeof(datacache_api_rotation_type) == 20, "rotation record size");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_rotation_type, angle_deg) == 0, "rotation angle");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_rotation_type, src_width) == 4, "rotation src_width");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_rotation_type, src_height) == 8, "rotation src_height");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_rotation_type, dst_width) == 12, "rotation dst_width");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_rotation_type, dst_height) == 16, "rotation dst_height");

DATACACHE_API_STATIC_ASSERT(sizeof(datacache_api_eis_type) == 16, "EIS record size");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_eis_type, flags) == 0, "EIS flags");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_eis_type, dx) == 4, "EIS dx");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_eis_type, dy) == 8, "EIS dy");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_eis_type, reserved) == 12, "EIS reserved");

DATACACHE_API_STATIC_ASSERT(sizeof(datacache_api_bdc_type) == 144, "BDC record size");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_bdc_type, flags) == 0, "BDC flags");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_bdc_type, center_x) == 4, "BDC center_x");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_bdc_type, center_y) == 8, "BDC center_y");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_bdc_type, norm_radius) == 12, "BDC norm_radius");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_bdc_type, valid_radius) == 16, "BDC valid_radius");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_bdc_type, k) == 20, "BDC k");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_bdc_type, inverse_k) == 40, "BDC inverse_k");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_bdc_type, inverse_valid_radius) == 60, "BDC inverse_valid_radius");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_bdc_type, reserved) == 64, "BDC reserved");

DATACACHE_API_STATIC_ASSERT(sizeof(datacache_api_affine_transform_type) == 28, "affine record size");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_affine_transform_type, a) == 0, "affine a");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_affine_transform_type, b) == 4, "affine b");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_affine_transform_type, c) == 8, "affine c");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_affine_transform_type, d) == 12, "affine d");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_affine_transform_type, e) == 16, "affine e");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_affine_transform_type, f) == 20, "affine f");
DATACACHE_API_STATIC_ASSERT(offsetof(datacache_api_affine_transform_type, flags) == 24, "affine flags");

#endif /* DATACACHE_API_H */
