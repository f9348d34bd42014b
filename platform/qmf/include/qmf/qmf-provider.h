/*
 * Where the library's answers come from. The device (here: the simulated one) installs a
 * provider; without one the device has no channels.
 */
#ifndef QMF_QMF_PROVIDER_H
#define QMF_QMF_PROVIDER_H

#include "qmf/qmf.h"

G_BEGIN_DECLS

/* The operations a provider can make fail. */
typedef enum
{
    QMF_OPERATION_CHANNEL_GET_ALL,
    QMF_OPERATION_CHANNEL_GET_SETTINGS,
    QMF_OPERATION_CHANNEL_GET_INFO,
    QMF_OPERATION_CHANNEL_GET,
    QMF_OPERATION_CHANNEL_GET_RESOLUTIONS,
    QMF_OPERATION_COUNT
} QmfOperation;

/* One channel as the device describes it; pointers stay valid only during the visit call. */
typedef struct
{
    gboolean has_id;
    guint32 id;
    gboolean has_type_id;
    guint32 type_id;
    const gchar *type;   /* NULL: no "type" */
    gboolean enabled;
    const gchar *layout; /* NULL: no "layout" */
    gboolean has_source;
    guint32 source;
    const QmfResolution *resolutions;
    gsize resolution_count;
} QmfChannelRecord;

typedef void (*QmfChannelVisitor) (const QmfChannelRecord *record, gpointer visit_data);

typedef struct
{
    /* Calls `visit` once per channel, in the device's order. */
    void (*list_channels) (gpointer user_data, QmfChannelVisitor visit, gpointer visit_data);
    /*
     * TRUE when this call of `operation` must fail. *message then receives a g_malloc'ed text
     * for the error record, or NULL for a failure without one.
     */
    gboolean (*take_failure) (gpointer user_data, QmfOperation operation, gchar **message);
    gpointer user_data;
} QmfProvider;

/* Copies *provider; NULL removes the provider. */
void qmf_set_provider (const QmfProvider *provider);

G_END_DECLS

#endif
