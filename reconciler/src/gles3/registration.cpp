// The GLES 3.x rows of the handler table: forwarders over the GLES 2.0 routines, their DEBUG
// lines, and the families that register from their own files.
#include "gles2/rows.h"

using namespace recon;
using namespace recon::gles2;

namespace recon::gles3 {
void registerQueryHandlers();
void registerPipelineHandlers();
void registerComputeHandlers();
void registerDebugOutputHandlers();
void registerSyncHandlers();
void registerBufferHandlers();
void registerTransformFeedbackHandlers();
void registerDrawBufferHandlers();
void registerSamplerHandlers();
void registerStateQueryHandlers();
void registerTextureHandlers();
void registerFramebufferHandlers();
void registerStateHandlers();
void registerUniformBlockHandlers();
void registerProgramInterfaceHandlers();
void registerProgramBinaryHandlers();
} // namespace recon::gles3

namespace {

template <int Kind>
void bindBuffer(const GlCall& c) {
    const bool range = Kind == BIND_BUFFER_RANGE;
    gles20_shared_bindbuffer_handle(Kind, c.row->handler, c.pid, c.tid, c.u32(0), c.u32(1), c.u32(2),
                                    range ? int64_t(c.u64(3)) : 0, range ? int64_t(c.u64(4)) : 0, c.error);
}

void bindVertexArray(const GlCall& c) {
    gles20_shared_bind_vertex_array(BIND_VERTEX_ARRAY, c.row->handler, c.pid, c.tid, c.u32(0), c.error);
}
void isVertexArray(const GlCall& c) {
    gles20_shared_is_vertex_array(IS_VERTEX_ARRAY, c.row->handler, c.pid, c.tid, c.u32(0), uint8_t(c.result), c.error);
}

template <int Kind>
void vertexAttribI4(const GlCall& c) {
    const uint32_t values[4] = {c.u32(1), c.u32(2), c.u32(3), c.u32(4)};
    gles20_shared_vertex_attribfi_handle(Kind, c.row->handler, c.pid, c.tid, c.u32(0), values, c.error);
}

void vertexAttribIPointer(const GlCall& c) {
    gles20_shared_vertex_attrib_pointer(VERTEX_ATTRIB_IPOINTER, c.row->handler, c.pid, c.tid, c.u32(0), c.i32(1),
                                        c.u32(2), 0, c.i32(3), c.u64(4), c.error);
}

template <int Kind>
void getVertexAttribI(const GlCall& c) {
    const int32_t* target = c.trailerBytes[0] >= 16 ? reinterpret_cast<const int32_t*>(c.trailer[0]) : nullptr;
    gles20_shared_get_vertex_attrib_handle(Kind, c.row->handler, c.pid, c.tid, c.u32(0), c.u32(1), c.u64(2), target,
                                           c.error);
}

// The divisor lives in the bound vertex array's attribute, where draws and queries read it.
void vertexAttribDivisor(const GlCall& c) {
    Frame f(c.pid, c.tid, "gles30_glVertexAttribDivisor", c.error);
    if (!f.lock("Could not retrieve context data for current <%d, %ld> pid/tid pair. glVertexAttribDivisor() will "
                "not execute.\n"))
        return;
    _reconciler_vertex_array_object_descriptor* va = boundVertexArray(f.data);
    if (!va) {
        log(kFatal, "Could not find currently bound vertex array object descriptor id [%d]. DESYNC AHEAD.\n",
            f.data->bound_vertex_array);
        return;
    }
    auto a = va->attributes.find(c.u32(0));
    if (a == va->attributes.end()) {
        log(kError, "Vertex attribute array [%d] not found.\n", c.u32(0));
        f.fail(kInvalidValue);
        return;
    }
    RECON_HOST(glVertexAttribDivisor, c.u32(0), c.u32(1));
    if (f.fail(hostError()) == 0)
        a->second.divisor = c.u32(1);
}

// glProgramUniform*: the program, then the fields of the matching glUniform* call.
template <int Selector>
void programUniformScalar(const GlCall& c) {
    uint32_t values[4] = {};
    for (int i = 0; i < Selector % 4 + 1; ++i)
        values[i] = c.u32(2 + i);
    gles31_shared_program_uniform_handle(Selector, c.row->handler, c.pid, c.tid, c.u32(0), c.i32(1), 1, 0, values,
                                         c.error);
}
template <int Selector>
void programUniformVector(const GlCall& c) {
    gles31_shared_program_uniform_handle(Selector, c.row->handler, c.pid, c.tid, c.u32(0), c.i32(1), c.i32(2),
                                         c.u64(3), c.trailer[0], c.error);
}
template <int Selector>
void programUniformMatrix(const GlCall& c) {
    gles31_shared_program_uniform_matrix_handle(Selector, c.row->handler, c.pid, c.tid, c.u32(0), c.i32(1), c.i32(2),
                                                c.u8(3), c.u64(4), reinterpret_cast<const float*>(c.trailer[0]),
                                                c.error);
}

const GlHandler genQueries = genDelete<GEN_QUERY, true>, deleteQueries = genDelete<GEN_QUERY, false>;
const GlHandler genTransformFeedbacks = genDelete<GEN_TRANSFORM_FEEDBACK, true>,
                deleteTransformFeedbacks = genDelete<GEN_TRANSFORM_FEEDBACK, false>;
const GlHandler genSamplers = genDelete<GEN_SAMPLER, true>, deleteSamplers = genDelete<GEN_SAMPLER, false>;
const GlHandler genProgramPipelines = genDelete<GEN_PROGRAM_PIPELINE, true>,
                deleteProgramPipelines = genDelete<GEN_PROGRAM_PIPELINE, false>;
const GlHandler genVertexArrays = genDelete<GEN_VERTEX_ARRAY, true>,
                deleteVertexArrays = genDelete<GEN_VERTEX_ARRAY, false>;

// Draws: the kind, then the fields as each call carries them.
void drawArraysInstanced(const GlCall& c) {
    gles20_shared_draw_array(DRAW_ARRAYS_INSTANCED, c.row->handler, c.pid, c.tid, c.u32(0), c.i32(1), c.i32(2),
                             c.i32(3), 0, c.error);
}
void drawRangeElements(const GlCall& c) {
    gles20_shared_draw_element(DRAW_RANGE_ELEMENTS, c.row->handler, c.pid, c.tid, c.u32(0), c.u32(1), c.u32(2),
                               c.i32(3), c.u32(4), c.u64(5), 0, 0, 0, c.error);
}
void drawElementsInstanced(const GlCall& c) {
    gles20_shared_draw_element(DRAW_ELEMENTS_INSTANCED, c.row->handler, c.pid, c.tid, c.u32(0), 0, 0, c.i32(1),
                               c.u32(2), c.u64(3), c.i32(4), 0, 0, c.error);
}
void drawElementsBaseVertex(const GlCall& c) {
    gles20_shared_draw_element(DRAW_ELEMENTS_BASE_VERTEX, c.row->handler, c.pid, c.tid, c.u32(0), 0, 0, c.i32(1),
                               c.u32(2), c.u64(3), 0, c.i32(4), 0, c.error);
}
void drawRangeElementsBaseVertex(const GlCall& c) {
    gles20_shared_draw_element(DRAW_RANGE_ELEMENTS_BASE_VERTEX, c.row->handler, c.pid, c.tid, c.u32(0), c.u32(1),
                               c.u32(2), c.i32(3), c.u32(4), c.u64(5), 0, c.i32(6), 0, c.error);
}
void drawElementsInstancedBaseVertex(const GlCall& c) {
    gles20_shared_draw_element(DRAW_ELEMENTS_INSTANCED_BASE_VERTEX, c.row->handler, c.pid, c.tid, c.u32(0), 0, 0,
                               c.i32(1), c.u32(2), c.u64(3), c.i32(4), c.i32(5), 0, c.error);
}

// Each row: the handler, its routine (null: registered by its family's file), and its DEBUG line,
// whose conversions the process id, the thread id and the decoded fields take in turn.
struct Gles3Row {
    const char* name;
    GlHandler fn;
    const char* debugLine;
};
#define ROW(name, fn, arguments) {name, fn, name "(target_process_id=[%d] target_thread_id=[%ld] " arguments}
#define ROW0(name) {name, nullptr, name "(target_process_id=[%d] target_thread_id=[%ld])"}

const Gles3Row kRows3[] = {
    // Queries.
    ROW("gles30_glGenQueries", genQueries, "n=[%x] ids=[[0x%ld]])"),
    ROW("gles30_glDeleteQueries", deleteQueries, "n=[%x] ids=[[0x%ld]])"),
    ROW("gles30_glIsQuery", nullptr, "id=[%x])"),
    ROW("gles30_glBeginQuery", nullptr, "target=[%x] id=[%x])"),
    ROW("gles30_glEndQuery", nullptr, "target=[%x])"),
    ROW("gles30_glGetQueryiv", nullptr, "target=[%x] pname=[%x] target_params=[[0x%ld]])"),
    ROW("gles30_glGetQueryObjectuiv", nullptr, "id=[%x] pname=[%x] target_params=[[0x%ld]])"),
    // Program pipelines and separable programs.
    ROW("gles31_glGenProgramPipelines", genProgramPipelines, "n=[%x] pipelines=[[0x%ld]])"),
    ROW("gles31_glDeleteProgramPipelines", deleteProgramPipelines, "n=[%x] pipelines=[[0x%ld]])"),
    ROW("gles31_glBindProgramPipeline", nullptr, "pipeline=[%x])"),
    ROW("gles31_glIsProgramPipeline", nullptr, "pipeline=[%x])"),
    ROW("gles31_glActiveShaderProgram", nullptr, "pipeline=[%x] program=[%x])"),
    ROW("gles31_glUseProgramStages", nullptr, "pipeline=[%x] stages=[%d] program=[%x])"),
    ROW("gles31_glValidateProgramPipeline", nullptr, "pipeline=[%x])"),
    ROW("gles31_glGetProgramPipelineiv", nullptr, "pipeline=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles31_glGetProgramPipelineInfoLog", nullptr,
        "pipeline=[%x] bufSize=[%x] length=[[0x%ld]] infoLog=[[0x%ld]])"),
    ROW("gles31_glCreateShaderProgramv", nullptr, "type=[%x] count=[%x] strings=[[0x%ld]])"),
    // Syncs.
    ROW("gles30_glFenceSync", nullptr, "condition=[%x] flags=[%d])"),
    ROW("gles30_glClientWaitSync", nullptr, "sync=[[0x%ld]] flags=[%d] timeout=[0x%lx])"),
    ROW("gles30_glWaitSync", nullptr, "sync=[[0x%ld]] flags=[%d] timeout=[0x%lx])"),
    ROW("gles30_glDeleteSync", nullptr, "sync=[[0x%ld]])"),
    ROW("gles30_glIsSync", nullptr, "sync=[[0x%ld]])"),
    ROW("gles30_glGetSynciv", nullptr,
     "sync=[[0x%ld]] pname=[%x] bufSize=[%x] length=[[0x%ld]] values=[[0x%ld]])"),
    // Buffers.
    ROW("gles30_glBindBufferBase", bindBuffer<BIND_BUFFER_BASE>, "target=[%x] index=[%x] buffer=[%x])"),
    ROW("gles30_glBindBufferRange", bindBuffer<BIND_BUFFER_RANGE>,
     "target=[%x] index=[%x] buffer=[%x] offset=[0x%lx] size=[0x%lx])"),
    ROW("gles30_glCopyBufferSubData", nullptr,
     "readTarget=[%x] writeTarget=[%x] readOffset=[0x%lx] writeOffset=[0x%lx] size=[0x%lx])"),
    ROW("gles30_glMapBufferRange", nullptr, "target=[%x] offset=[0x%lx] length=[0x%lx] access=[%d])"),
    ROW("gles30_glFlushMappedBufferRange", nullptr, "target=[%x] offset=[0x%lx] length=[0x%lx])"),
    ROW("gles30_glUnmapBuffer", nullptr, "target=[%x])"),
    ROW("gles30_glGetBufferParameteri64v", nullptr, "target=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles30_glGetBufferPointerv", nullptr, "target=[%x] pname=[%x] params=[[0x%ld]])"),
    // Compute, image units and indirect draws.
    ROW("gles31_glDispatchCompute", nullptr, "num_groups_x=[%x] num_groups_y=[%x] num_groups_z=[%x])"),
    ROW("gles31_glDispatchComputeIndirect", nullptr, "indirect=[0x%lx])"),
    ROW("gles31_glMemoryBarrier", nullptr, "barriers=[%d])"),
    ROW("gles31_glMemoryBarrierByRegion", nullptr, "barriers=[%d])"),
    ROW("gles31_glBindImageTexture", nullptr,
        "unit=[%x] texture=[%x] level=[%x] layered=[%d] layer=[%x] access=[%x] format=[%x])"),
    ROW("gles31_glDrawArraysIndirect", nullptr, "mode=[%x] indirect=[[0x%ld]])"),
    ROW("gles31_glDrawElementsIndirect", nullptr, "mode=[%x] type=[%x] indirect=[[0x%ld]])"),
    // Transform feedback.
    ROW("gles30_glGenTransformFeedbacks", genTransformFeedbacks, "n=[%x] ids=[[0x%ld]])"),
    ROW("gles30_glDeleteTransformFeedbacks", deleteTransformFeedbacks, "n=[%x] ids=[[0x%ld]])"),
    ROW("gles30_glIsTransformFeedback", nullptr, "id=[%x])"),
    ROW("gles30_glBindTransformFeedback", nullptr, "target=[%x] id=[%x])"),
    ROW("gles30_glBeginTransformFeedback", nullptr, "primitiveMode=[%x])"),
    ROW0("gles30_glEndTransformFeedback"),
    ROW0("gles30_glPauseTransformFeedback"),
    ROW0("gles30_glResumeTransformFeedback"),
    ROW("gles30_glTransformFeedbackVaryings", nullptr,
        "program=[%x] count=[%x] varyings=[[0x%ld]] bufferMode=[%x])"),
    ROW("gles30_glGetTransformFeedbackVarying", nullptr,
        "program=[%x] index=[%x] bufSize=[%x] length=[[0x%ld]] size=[[0x%ld]] type=[[0x%ld]] name=[[0x%ld]])"),
    // Debug output and object labels.
    ROW("gles32_glDebugMessageCallback", nullptr, "callback=[0x%lx] userParam=[[0x%lx]])"),
    ROW("gles32_glDebugMessageControl", nullptr,
        "source=[%x] type=[%x] severity=[%x] count=[%d] ids=[[0x%ld]] enabled=[%d])"),
    {"gles32_glDebugMessageInsert", nullptr,
     "gles32_glDebugMessageInsert(target_process_id=[%d] target_thread_id=[%lx] source=[%x] type=[%x] id=[%d] "
     "severity=[%x] length=[%d] buf=[[0x%lx]])"},
    ROW("gles32_glPushDebugGroup", nullptr, "source=[%x] id=[%d] length=[%d] message=[[0x%lx]])"),
    ROW0("gles32_glPopDebugGroup"),
    ROW("gles32_glGetDebugMessageLog", nullptr,
        "count=[%d] bufSize=[%d] sources=[[0x%lx]] types=[[0x%lx]] ids=[[0x%lx]] severities=[[0x%lx]] "
        "lengths=[[0x%lx]] messageLog=[[0x%lx]])"),
    ROW("gles32_glObjectLabel", nullptr, "identifier=[0x%x] name=[%d] length=[%d] label=[[0x%lx]])"),
    ROW("gles32_glGetObjectLabel", nullptr,
        "identifier=[0x%x] name=[%d] bufSize=[%d] length=[[0x%lx]] label=[[0x%lx]])"),
    ROW("gles32_glObjectPtrLabel", nullptr, "ptr=[[0x%lx]] length=[%d] label=[[0x%lx]])"),
    ROW("gles32_glGetObjectPtrLabel", nullptr, "ptr=[[0x%ld]] bufSize=[%d] length=[[0x%lx]] label=[[0x%lx]])"),
    // Textures.
    ROW("gles30_glTexImage3D", nullptr,
        "target=[%x] level=[%x] internalformat=[%x] width=[%x] height=[%x] depth=[%x] border=[%x] format=[%x] "
        "type=[%x] pixels=[[0x%ld]])"),
    ROW("gles30_glTexSubImage3D", nullptr,
        "target=[%x] level=[%x] xoffset=[%x] yoffset=[%x] zoffset=[%x] width=[%x] height=[%x] depth=[%x] "
        "format=[%x] type=[%x] pixels=[[0x%ld]])"),
    ROW("gles30_glCopyTexSubImage3D", nullptr,
        "target=[%x] level=[%x] xoffset=[%x] yoffset=[%x] zoffset=[%x] x=[%x] y=[%x] width=[%x] height=[%x])"),
    ROW("gles30_glCompressedTexImage3D", nullptr,
        "target=[%x] level=[%x] internalformat=[%x] width=[%x] height=[%x] depth=[%x] border=[%x] imageSize=[%x] "
        "data=[[0x%ld]])"),
    ROW("gles30_glCompressedTexSubImage3D", nullptr,
        "target=[%x] level=[%x] xoffset=[%x] yoffset=[%x] zoffset=[%x] width=[%x] height=[%x] depth=[%x] "
        "format=[%x] imageSize=[%x] data=[[0x%ld]])"),
    ROW("gles30_glTexStorage2D", nullptr, "target=[%x] levels=[%x] internalformat=[%x] width=[%x] height=[%x])"),
    ROW("gles30_glTexStorage3D", nullptr,
        "target=[%x] levels=[%x] internalformat=[%x] width=[%x] height=[%x] depth=[%x])"),
    ROW("gles32_glCopyImageSubData", nullptr,
        "srcName=[%x] srcTarget=[%x] srcLevel=[%x] srcX=[%x] srcY=[%x] srcZ=[%x] dstName=[%x] dstTarget=[%x] "
        "dstLevel=[%x] dstX=[%x] dstY=[%x] dstZ=[%x] srcWidth=[%x] srcHeight=[%x] srcDepth=[%x])"),
    ROW("gles32_glTexBuffer", nullptr, "target=[%x] internalformat=[%x] buffer=[%x])"),
    ROW("gles32_glTexBufferRange", nullptr,
        "target=[%x] internalformat=[%x] buffer=[%x] offset=[0x%lx] size=[0x%lx])"),
    ROW("gles32_glTexStorage3DMultisample", nullptr,
        "target=[%x] samples=[%x] internalformat=[%x] width=[%x] height=[%x] depth=[%x] fixedsamplelocations=[%d])"),
    ROW("gles32_glTexParameterIiv", nullptr, "target=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles32_glTexParameterIuiv", nullptr, "target=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles32_glGetTexParameterIiv", nullptr, "target=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles32_glGetTexParameterIuiv", nullptr, "target=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles32_glFramebufferTexture", nullptr, "target=[%x] attachment=[%x] texture=[%x] level=[%x])"),
    // Framebuffers.
    ROW("gles30_glFramebufferTextureLayer", nullptr,
        "target=[%x] attachment=[%x] texture=[%x] level=[%x] layer=[%x])"),
    ROW("gles30_glInvalidateFramebuffer", nullptr, "target=[%x] numAttachments=[%x] attachments=[[0x%ld]])"),
    ROW("gles30_glInvalidateSubFramebuffer", nullptr,
        "target=[%x] numAttachments=[%x] attachments=[0x%ld] x=[%x] y=[%x] width=[%x] height=[%x])"),
    ROW("gles30_glRenderbufferStorageMultisample", nullptr,
        "target=[%x] samples=[%x] internalformat=[%x] width=[%x] height=[%x])"),
    ROW("gles30_glGetInternalformativ", nullptr,
        "target=[%x] internalformat=[%x] pname=[%x] bufSize=[%x] params=[[0x%ld]])"),
    // Robustness, sample shading, vertex buffer bindings and multisample state.
    ROW0("gles32_glGetGraphicsResetStatus"),
    ROW("gles32_glMinSampleShading", nullptr, "value=[%f])"),
    ROW("gles32_glPatchParameteri", nullptr, "pname=[%x] value=[%x])"),
    ROW("gles32_glPrimitiveBoundingBox", nullptr,
        "minX=[%f] minY=[%f] minZ=[%f] minW=[%f] maxX=[%f] maxY=[%f] maxZ=[%f] maxW=[%f])"),
    ROW("gles32_glReadnPixels", nullptr,
        "x=[%x] y=[%x] width=[%x] height=[%x] format=[%x] type=[%x] bufSize=[%x] data=[[0x%ld]])"),
    ROW("gles32_glGetnUniformfv", nullptr, "program=[%x] location=[%x] bufSize=[%x] params=[[0x%ld]])"),
    ROW("gles32_glGetnUniformiv", nullptr, "program=[%x] location=[%x] bufSize=[%x] params=[[0x%ld]])"),
    ROW("gles32_glGetnUniformuiv", nullptr, "program=[%x] location=[%x] bufSize=[%x] params=[[0x%ld]])"),
    ROW("gles31_glBindVertexBuffer", nullptr, "bindingindex=[%x] buffer=[%x] offset=[0x%lx] stride=[%x])"),
    ROW("gles31_glVertexAttribBinding", nullptr, "attribindex=[%x] bindingindex=[%x])"),
    ROW("gles31_glVertexAttribFormat", nullptr,
        "attribindex=[%x] size=[%x] type=[%x] normalized=[%d] relativeoffset=[%x])"),
    ROW("gles31_glVertexAttribIFormat", nullptr, "attribindex=[%x] size=[%x] type=[%x] relativeoffset=[%x])"),
    ROW("gles31_glVertexBindingDivisor", nullptr, "bindingindex=[%x] divisor=[%x])"),
    ROW("gles31_glFramebufferParameteri", nullptr, "target=[%x] pname=[%x] param=[%x])"),
    ROW("gles31_glGetFramebufferParameteriv", nullptr, "target=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles31_glGetMultisamplefv", nullptr, "pname=[%x] index=[%x] val=[[0x%ld]])"),
    ROW("gles31_glSampleMaski", nullptr, "maskNumber=[%x] mask=[%d])"),
    ROW("gles31_glTexStorage2DMultisample", nullptr,
        "target=[%x] samples=[%x] internalformat=[%x] width=[%x] height=[%x] fixedsamplelocations=[%d])"),
    ROW("gles31_glGetTexLevelParameterfv", nullptr, "target=[%x] level=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles31_glGetTexLevelParameteriv", nullptr, "target=[%x] level=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles31_glGetBooleani_v", nullptr, "target=[%x] index=[%x] data=[[0x%ld]])"),
    // State queries.
    ROW("gles30_glGetInteger64v", nullptr, "pname=[%x] data=[[0x%ld]])"),
    ROW("gles30_glGetIntegeri_v", nullptr, "target=[%x] index=[%x] data=[[0x%ld]])"),
    ROW("gles30_glGetInteger64i_v", nullptr, "target=[%x] index=[%x] data=[[0x%ld]])"),
    ROW("gles30_glGetStringi", nullptr, "name=[%x] index=[%x])"),
    // Uniform blocks, uniform queries by index, and the unsigned and non-square uniforms.
    ROW("gles30_glGetUniformBlockIndex", nullptr, "program=[%x] uniformBlockName=[[0x%ld]])"),
    ROW("gles30_glGetActiveUniformBlockiv", nullptr, "program=[%x] uniformBlockIndex=[%x] pname=[%x] "
                                                     "params=[[0x%ld]])"),
    ROW("gles30_glGetActiveUniformBlockName", nullptr,
        "program=[%x] uniformBlockIndex=[%x] bufSize=[%x] length=[[0x%ld]] uniformBlockName=[[0x%ld]])"),
    ROW("gles30_glUniformBlockBinding", nullptr, "program=[%x] uniformBlockIndex=[%x] uniformBlockBinding=[%x])"),
    ROW("gles30_glGetUniformIndices", nullptr,
        "program=[%x] uniformCount=[%x] uniformNames=[[0x%ld]] uniformIndices=[[0x%ld]])"),
    ROW("gles30_glGetActiveUniformsiv", nullptr,
        "program=[%x] uniformCount=[%x] uniformIndices=[[0x%ld]] pname=[%x] params=[[0x%ld]])"),
    ROW("gles30_glGetFragDataLocation", nullptr, "program=[%x] name=[[0x%ld]])"),
    ROW("gles30_glUniform1ui", uniformScalar<8>, "location=[%x] v0=[%x])"),
    ROW("gles30_glUniform2ui", uniformScalar<9>, "location=[%x] v0=[%x] v1=[%x])"),
    ROW("gles30_glUniform3ui", uniformScalar<10>, "location=[%x] v0=[%x] v1=[%x] v2=[%x])"),
    ROW("gles30_glUniform4ui", uniformScalar<11>, "location=[%x] v0=[%x] v1=[%x] v2=[%x] v3=[%x])"),
    ROW("gles30_glUniform1uiv", uniformVector<20>, "location=[%x] count=[%x] value=[[0x%ld]])"),
    ROW("gles30_glUniform2uiv", uniformVector<21>, "location=[%x] count=[%x] value=[[0x%ld]])"),
    ROW("gles30_glUniform3uiv", uniformVector<22>, "location=[%x] count=[%x] value=[[0x%ld]])"),
    ROW("gles30_glUniform4uiv", uniformVector<23>, "location=[%x] count=[%x] value=[[0x%ld]])"),
    ROW("gles30_glUniformMatrix2x3fv", uniformMatrix<3>, "location=[%x] count=[%x] transpose=[%d] value=[[0x%ld]])"),
    ROW("gles30_glUniformMatrix3x2fv", uniformMatrix<4>, "location=[%x] count=[%x] transpose=[%d] value=[[0x%ld]])"),
    ROW("gles30_glUniformMatrix2x4fv", uniformMatrix<5>, "location=[%x] count=[%x] transpose=[%d] value=[[0x%ld]])"),
    ROW("gles30_glUniformMatrix4x2fv", uniformMatrix<6>, "location=[%x] count=[%x] transpose=[%d] value=[[0x%ld]])"),
    ROW("gles30_glUniformMatrix3x4fv", uniformMatrix<7>, "location=[%x] count=[%x] transpose=[%d] value=[[0x%ld]])"),
    ROW("gles30_glUniformMatrix4x3fv", uniformMatrix<8>, "location=[%x] count=[%x] transpose=[%d] value=[[0x%ld]])"),
    ROW("gles30_glGetUniformuiv", getUniform<2>, "program=[%x] location=[%x] params=[[0x%ld]])"),
    // Program binaries and parameters.
    ROW("gles30_glGetProgramBinary", nullptr,
        "program=[%x] bufSize=[%x] length=[[0x%ld]] binaryFormat=[[0x%ld]] binary=[[0x%ld]])"),
    ROW("gles30_glProgramBinary", nullptr, "program=[%x] binaryFormat=[%x] binary=[[0x%ld]] length=[%x])"),
    ROW("gles30_glProgramParameteri", nullptr, "program=[%x] pname=[%x] value=[%x])"),
    // Program interface queries.
    ROW("gles31_glGetProgramInterfaceiv", nullptr,
        "program=[%x] programInterface=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles31_glGetProgramResourceIndex", nullptr, "program=[%x] programInterface=[%x] name=[[0x%ld]])"),
    ROW("gles31_glGetProgramResourceLocation", nullptr, "program=[%x] programInterface=[%x] name=[[0x%ld]])"),
    ROW("gles31_glGetProgramResourceName", nullptr,
        "program=[%x] programInterface=[%x] index=[%x] bufSize=[%x] length=[[0x%ld]] name=[[0x%ld]])"),
    // glGetProgramResourceiv prints its own line, which ends with where its carried data lies.
    // Program uniforms: a named program, whether or not it is in use.
#define PROGRAM_UNIFORM(suffix, fn, arguments) ROW("gles31_glProgramUniform" suffix, fn, "program=[%x] location=[%x] " arguments)
    PROGRAM_UNIFORM("1f", programUniformScalar<0>, "v0=[%f])"),
    PROGRAM_UNIFORM("2f", programUniformScalar<1>, "v0=[%f] v1=[%f])"),
    PROGRAM_UNIFORM("3f", programUniformScalar<2>, "v0=[%f] v1=[%f] v2=[%f])"),
    PROGRAM_UNIFORM("4f", programUniformScalar<3>, "v0=[%f] v1=[%f] v2=[%f] v3=[%f])"),
    PROGRAM_UNIFORM("1i", programUniformScalar<4>, "v0=[%x])"),
    PROGRAM_UNIFORM("2i", programUniformScalar<5>, "v0=[%x] v1=[%x])"),
    PROGRAM_UNIFORM("3i", programUniformScalar<6>, "v0=[%x] v1=[%x] v2=[%x])"),
    PROGRAM_UNIFORM("4i", programUniformScalar<7>, "v0=[%x] v1=[%x] v2=[%x] v3=[%x])"),
    PROGRAM_UNIFORM("1ui", programUniformScalar<8>, "v0=[%x])"),
    PROGRAM_UNIFORM("2ui", programUniformScalar<9>, "v0=[%x] v1=[%x])"),
    PROGRAM_UNIFORM("3ui", programUniformScalar<10>, "v0=[%x] v1=[%x] v2=[%x])"),
    PROGRAM_UNIFORM("4ui", programUniformScalar<11>, "v0=[%x] v1=[%x] v2=[%x] v3=[%x])"),
    PROGRAM_UNIFORM("1fv", programUniformVector<12>, "count=[%x] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("2fv", programUniformVector<13>, "count=[%x] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("3fv", programUniformVector<14>, "count=[%x] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("4fv", programUniformVector<15>, "count=[%x] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("1iv", programUniformVector<16>, "count=[%x] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("2iv", programUniformVector<17>, "count=[%x] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("3iv", programUniformVector<18>, "count=[%x] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("4iv", programUniformVector<19>, "count=[%x] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("1uiv", programUniformVector<20>, "count=[%x] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("2uiv", programUniformVector<21>, "count=[%x] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("3uiv", programUniformVector<22>, "count=[%x] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("4uiv", programUniformVector<23>, "count=[%x] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("Matrix2fv", programUniformMatrix<0>, "count=[%x] transpose=[%d] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("Matrix3fv", programUniformMatrix<1>, "count=[%x] transpose=[%d] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("Matrix4fv", programUniformMatrix<2>, "count=[%x] transpose=[%d] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("Matrix2x3fv", programUniformMatrix<3>, "count=[%x] transpose=[%d] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("Matrix3x2fv", programUniformMatrix<4>, "count=[%x] transpose=[%d] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("Matrix2x4fv", programUniformMatrix<5>, "count=[%x] transpose=[%d] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("Matrix4x2fv", programUniformMatrix<6>, "count=[%x] transpose=[%d] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("Matrix3x4fv", programUniformMatrix<7>, "count=[%x] transpose=[%d] value=[[0x%ld]])"),
    PROGRAM_UNIFORM("Matrix4x3fv", programUniformMatrix<8>, "count=[%x] transpose=[%d] value=[[0x%ld]])"),
#undef PROGRAM_UNIFORM
    // Samplers.
    ROW("gles30_glGenSamplers", genSamplers, "count=[%x] samplers=[[0x%ld]])"),
    ROW("gles30_glDeleteSamplers", deleteSamplers, "count=[%x] samplers=[[0x%ld]])"),
    ROW("gles30_glIsSampler", nullptr, "sampler=[%x])"),
    ROW("gles30_glBindSampler", nullptr, "unit=[%x] sampler=[%x])"),
    ROW("gles30_glSamplerParameteri", nullptr, "sampler=[%x] pname=[%x] param=[%x])"),
    ROW("gles30_glSamplerParameteriv", nullptr, "sampler=[%x] pname=[%x] param=[[0x%ld]])"),
    ROW("gles30_glSamplerParameterf", nullptr, "sampler=[%x] pname=[%x] param=[%f])"),
    ROW("gles30_glSamplerParameterfv", nullptr, "sampler=[%x] pname=[%x] param=[[0x%ld]])"),
    ROW("gles32_glSamplerParameterIiv", nullptr, "sampler=[%d] pname=[%x] param=[[0x%ld]])"),
    ROW("gles32_glSamplerParameterIuiv", nullptr, "sampler=[%d] pname=[%x] param=[[0x%ld]])"),
    ROW("gles30_glGetSamplerParameteriv", nullptr, "sampler=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles30_glGetSamplerParameterfv", nullptr, "sampler=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles32_glGetSamplerParameterIiv", nullptr, "sampler=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles32_glGetSamplerParameterIuiv", nullptr, "sampler=[%x] pname=[%x] params=[[0x%ld]])"),
    // Vertex arrays and integer attributes.
    ROW("gles30_glGenVertexArrays", genVertexArrays, "n=[%x] arrays=[[0x%ld]])"),
    ROW("gles30_glDeleteVertexArrays", deleteVertexArrays, "n=[%x] arrays=[[0x%ld]])"),
    ROW("gles30_glBindVertexArray", bindVertexArray, "array=[%x])"),
    ROW("gles30_glIsVertexArray", isVertexArray, "array=[%x])"),
    ROW("gles30_glVertexAttribDivisor", vertexAttribDivisor, "index=[%x] divisor=[%x])"),
    ROW("gles30_glVertexAttribI4i", vertexAttribI4<VERTEX_ATTRIB_I4I>, "index=[%x] x=[%x] y=[%x] z=[%x] w=[%x])"),
    ROW("gles30_glVertexAttribI4ui", vertexAttribI4<VERTEX_ATTRIB_I4UI>, "index=[%x] x=[%x] y=[%x] z=[%x] w=[%x])"),
    ROW("gles30_glVertexAttribI4iv", vertexAttribV<VERTEX_ATTRIB_I4IV>, "index=[%x] v=[[0x%ld]])"),
    ROW("gles30_glVertexAttribI4uiv", vertexAttribV<VERTEX_ATTRIB_I4UIV>, "index=[%x] v=[[0x%ld]])"),
    ROW("gles30_glVertexAttribIPointer", vertexAttribIPointer,
     "index=[%x] size=[%x] type=[%x] stride=[%x] pointer=[[0x%ld]])"),
    ROW("gles30_glGetVertexAttribIiv", getVertexAttribI<GET_VERTEX_ATTRIB_IIV>,
     "index=[%x] pname=[%x] params=[[0x%ld]])"),
    ROW("gles30_glGetVertexAttribIuiv", getVertexAttribI<GET_VERTEX_ATTRIB_IUIV>,
     "index=[%x] pname=[%x] params=[[0x%ld]])"),
    // Indexed blend state: buffers in decimal, enums in hexadecimal (their records are rows of
    // the fixed-state table; the indexed enables and the colour mask print their own lines).
    ROW("gles32_glBlendEquationi", nullptr, "buf=[%d] mode=[0x%x])"),
    ROW("gles32_glBlendEquationSeparatei", nullptr, "buf=[%d] modeRGB=[0x%x] modeAlpha=[0x%x])"),
    ROW("gles32_glBlendFunci", nullptr, "buf=[%d] src=[0x%x] dst=[0x%x])"),
    ROW("gles32_glBlendFuncSeparatei", nullptr,
        "buf=[%d] srcRGB=[0x%x] dstRGB=[0x%x] srcAlpha=[0x%x] dstAlpha=[0x%x])"),
    // Draws.
    ROW("gles30_glDrawBuffers", nullptr, "n=[%x] bufs=[[0x%ld]])"),
    ROW("gles30_glReadBuffer", nullptr, "src=[%x])"),
    ROW("gles30_glClearBufferiv", nullptr, "buffer=[%x] drawbuffer=[%x] value=[[0x%ld]])"),
    ROW("gles30_glClearBufferuiv", nullptr, "buffer=[%x] drawbuffer=[%x] value=[[0x%ld]])"),
    ROW("gles30_glClearBufferfv", nullptr, "buffer=[%x] drawbuffer=[%x] value=[[0x%ld]])"),
    ROW("gles30_glClearBufferfi", nullptr, "buffer=[%x] drawbuffer=[%x] depth=[%f] stencil=[%x])"),
    ROW("gles30_glBlitFramebuffer", nullptr,
        "srcX0=[%x] srcY0=[%x] srcX1=[%x] srcY1=[%x] dstX0=[%x] dstY0=[%x] dstX1=[%x] dstY1=[%x] mask=[%d] "
        "filter=[%x])"),
    ROW("gles30_glDrawArraysInstanced", drawArraysInstanced, "mode=[%x] first=[%x] count=[%x] instancecount=[%x])"),
    ROW("gles30_glDrawRangeElements", drawRangeElements,
     "mode=[%x] start=[%x] end=[%x] count=[%x] type=[%x] indices=[[0x%ld]])"),
    ROW("gles30_glDrawElementsInstanced", drawElementsInstanced,
     "mode=[%x] count=[%x] type=[%x] indices=[[0x%ld]] instancecount=[%x])"),
    ROW("gles32_glDrawElementsBaseVertex", drawElementsBaseVertex,
     "mode=[%x] count=[%x] type=[%x] indices=[[0x%lx]] basevertex=[%x])"),
    ROW("gles32_glDrawRangeElementsBaseVertex", drawRangeElementsBaseVertex,
     "mode=[%x] start=[%x] end=[%x] count=[%x] type=[%x] indices=[[0x%lx]] basevertex=[%x])"),
    ROW("gles32_glDrawElementsInstancedBaseVertex", drawElementsInstancedBaseVertex,
     "mode=[%x] count=[%x] type=[%x] indices=[[0x%lx]] instancecount=[%x] basevertex=[%x])"),
};

#undef ROW
#undef ROW0

} // namespace

void reconciler_gles3_register_handlers() {
    for (const Gles3Row& r : kRows3) {
        if (r.fn)
            setGlHandler(r.name, r.fn);
        setGlDebugLine(r.name, r.debugLine);
    }
    recon::gles3::registerQueryHandlers();
    recon::gles3::registerPipelineHandlers();
    recon::gles3::registerComputeHandlers();
    recon::gles3::registerDebugOutputHandlers();
    recon::gles3::registerSyncHandlers();
    recon::gles3::registerBufferHandlers();
    recon::gles3::registerTransformFeedbackHandlers();
    recon::gles3::registerDrawBufferHandlers();
    recon::gles3::registerSamplerHandlers();
    recon::gles3::registerUniformBlockHandlers();
    recon::gles3::registerProgramInterfaceHandlers();
    recon::gles3::registerProgramBinaryHandlers();
    recon::gles3::registerStateQueryHandlers();
    recon::gles3::registerTextureHandlers();
    recon::gles3::registerFramebufferHandlers();
    recon::gles3::registerStateHandlers();
}
