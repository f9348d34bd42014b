/* A C caller of the library: proves the headers are plain C and the records line up. */
#include "builtin_transform.h"

int builtin_transform_c_user_quarter_turn(float* x, float* y);

int builtin_transform_c_user_quarter_turn(float* x, float* y)
{
    const datacache_api_rotation_type rotation = {90.0F, 1920U, 1080U, 1080U, 1920U};
    datacache_api_eis_type eis = {DATACACHE_API_FLAG_ENABLE, 3.0F, -2.0F, 0U};
    datacache_api_eis_type eis_inverse;
    builtin_transform_data data = {0};
    int status = builtin_transform_update_inverse_eis(&eis, &eis_inverse);
    data.rotation = &rotation;
    data.eis = &eis_inverse;
    if (status != BUILTIN_TRANSFORM_OK) {
        return status;
    }
    return builtin_transform_src_to_dst(&data, x, y, 0.0F, 0.0F);
}
