/*
 * Built-in transform library: maps pixel positions between the source and destination pictures
 * of a node pair.
 *
 * Stages, source to destination: rotation, EIS shift, BDC, straighten image (affine). The EIS,
 * BDC and affine records are expressed in destination picture coordinates. Destination to source
 * runs the inverse stages in reverse order. A NULL record pointer skips its stage.
 *
 * Either form of a record (raw, or made by the update_inverse functions) works in both
 * directions; each form makes one direction a closed formula. The service evaluates a forward
 * edge with inverse records and builtin_transform_src_to_dst, and the backward edge with the raw
 * records and builtin_transform_dst_to_src.
 *
 * The functions keep no state and allocate nothing; they may be called from any thread.
 */
#ifndef BUILTIN_TRANSFORM_H
#define BUILTIN_TRANSFORM_H

#include "datacache_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BUILTIN_TRANSFORM_OK 0
/* A required pointer is NULL. */
#define BUILTIN_TRANSFORM_ERROR_ARGUMENT 1
/* A record cannot be used (non-finite field, singular matrix, BDC without a radius); its stage
 * is skipped. */
#define BUILTIN_TRANSFORM_ERROR_RECORD 2
/* The point has no image: non-finite input or result, or a BDC source point beyond what the
 * distortion reaches; the failing stage is skipped. */
#define BUILTIN_TRANSFORM_ERROR_RANGE 3

typedef struct builtin_transform_data {
    const datacache_api_rotation_type* rotation;
    const datacache_api_eis_type* eis;
    const datacache_api_bdc_type* bdc;
    const datacache_api_affine_transform_type* affine;
} builtin_transform_data;

/* Outputs are always written when their pointers are valid, with a best effort on failure. */
int builtin_transform_src_to_dst(const builtin_transform_data* data, float* x_out, float* y_out,
                                 float x_in, float y_in);
int builtin_transform_dst_to_src(const builtin_transform_data* data, float* x_out, float* y_out,
                                 float x_in, float y_in);

/* raw and inverse may be the same record. On failure inverse gets a copy of raw. */
int builtin_transform_update_inverse_eis(const datacache_api_eis_type* raw,
                                         datacache_api_eis_type* inverse);
int builtin_transform_update_inverse_bdc(const datacache_api_bdc_type* raw,
                                         datacache_api_bdc_type* inverse);
int builtin_transform_update_inverse_affine(const datacache_api_affine_transform_type* raw,
                                            datacache_api_affine_transform_type* inverse);

#ifdef __cplusplus
}
#endif

#endif /* BUILTIN_TRANSFORM_H */
