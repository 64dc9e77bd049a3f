// The DEBUG line each GLES 2.0 handler prints before it runs, its arguments in the order the
// message carries them.
#include "reconciler/gl_decode.h"

namespace recon::gles2 {
namespace {

struct DebugLine {
    const char* handler;
    const char* format;
};

const DebugLine kDebugLines[] = {
    {"gles20_glAttachShader",
     "gles20_glAttachShader(target_process_id=[%d] target_thread_id=[%ld] program=[%d] shader=[%d])"},
    {"gles20_glBeginQueryEXT",
     "gles20_glBeginQueryEXT(target_process_id=[%d] target_thread_id=[%ld] target=[%d] target_id=[%d])"},
    {"gles20_glBufferData",
     "gles20_glBufferData(target_process_id=[%d] target_thread_id=[%ld] target=[%d] size=[%p] "
     "target_data=[%16ld] usage=[%d])"},
    {"gles20_glBufferSubData",
     "gles20_glBufferSubData(target_process_id=[%d] target_thread_id=[%ld] target=[%d] offset=[%p] "
     "size=[%p] target_data=[%16ld])"},
    {"gles20_glCompileShader",
     "gles20_glCompileShader(target_process_id=[%d] target_thread_id=[%ld] target_shader=[%d])"},
    {"gles20_glDeleteBuffers",
     "gles20_glDeleteBuffers(target_process_id=[%d] target_thread_id=[%ld] n=[%d] target_buffers=[%16ld])"},
    {"gles20_glDeleteFramebuffers",
     "gles20_glDeleteFramebuffers(target_process_id=[%d] target_thread_id=[%ld] n=[%d] target_framebuffers=[%16ld])"},
    {"gles20_glDeleteProgram",
     "gles20_glDeleteProgram(target_process_id=[%d] target_thread_id=[%ld] target_program_id=[%d])"},
    {"gles20_glDeleteQueriesEXT",
     "gles20_glDeleteQueriesEXT(target_process_id=[%d] target_thread_id=[%ld] n=[%d] target_ids=[%16ld])"},
    {"gles20_glDeleteRenderbuffers",
     "gles20_glDeleteRenderbuffers(target_process_id=[%d] target_thread_id=[%ld] n=[%d] target_renderbuffers=[%16ld])"},
    {"gles20_glDeleteShader",
     "gles20_glDeleteShader(target_process_id=[%d] target_thread_id=[%ld] target_shader_id=[%d])"},
    {"gles20_glDeleteTextures",
     "gles20_glDeleteTextures(target_process_id=[%d] target_thread_id=[%ld] n=[%d] target_textures=[%16ld])"},
    {"gles20_glDeleteVertexArraysOES",
     "gles20_glDeleteVertexArraysOES(target_process_id=[%d] target_thread_id=[%ld] n=[%d] arrays=[%16ld])"},
    {"gles20_glDetachShader",
     "gles20_glDetachShader(target_process_id=[%d] target_thread_id=[%ld] program=[%d] shader=[%d])"},
    {"gles20_glDisableVertexAttribArray",
     "gles20_glDisableVertexAttribArray(target_process_id=[%d] target_thread_id=[%ld] index=[%d])"},
    {"gles20_glEnableVertexAttribArray",
     "gles20_glEnableVertexAttribArray(target_process_id=[%d] target_thread_id=[%ld] index=[%d])"},
    {"gles20_glEndQueryEXT",
     "gles20_glEndQueryEXT(target_process_id=[%d] target_thread_id=[%ld] target=[%d])"},
    {"gles20_glGenBuffers",
     "gles20_glGenBuffers(target_process_id=[%d] target_thread_id=[%ld] n=[%d] targetside_buffers=[%16ld])"},
    {"gles20_glGenFramebuffers",
     "gles20_glGenFramebuffers(target_proces_id=[%d] target_thread_id=[%ld] n=[%d] target_framebuffers=[%16ld])"},
    {"gles20_glGenQueriesEXT",
     "gles20_glGenQueriesEXT(target_proces_id=[%d] target_thread_id=[%ld] n=[%d] target_ids=[%16ld])"},
    {"gles20_glGenRenderbuffers",
     "gles20_glGenRenderbuffers(target_process_id=[%d] target_thread_id=[%ld] n=[%d] target_renderbuffers=[%16ld])"},
    {"gles20_glGenTextures",
     "gles20_glGenTextures(target_process_id=[%d] target_thread_id=[%ld] n=[%d] target_textures=[%16ld])"},
    {"gles20_glGenVertexArraysOES",
     "gles20_glGenVertexArraysOES(target_process_id=[%d] target_thread_id=[%ld] n=[%d] arrays=%#lx)"},
    {"gles20_glGetActiveAttrib",
     "gles20_glGetActiveAttrib(target_process_id=[%d] target_thread_id=[%ld] target_program=[%d] "
     "target_index=[%d] bufsize=[%d] target_length_ptr=[%16ld] target_size_ptr=[%16ld] "
     "target_type_ptr=[%16ld] target_name_ptr=[%16ld])"},
    {"gles20_glGetActiveUniform",
     "gles20_glGetActiveUniform(target_process_id=[%d] target_thread_id=[%ld] target_program=[%d] "
     "target_index=[%d] bufsize=[%d] target_length_ptr=[%16ld] target_size_ptr=[%16ld] "
     "target_type_ptr=[%16ld] target_name_ptr=[%16ld])"},
    {"gles20_glGetAttachedShaders",
     "gles20_glGetAttachedShaders(target_process_id=[%d] target_thread_id=[%ld] target_program=[%d] "
     "maxcount=[%d] target_count_ptr=[%16ld] target_shaders_ptr=[%16ld])"},
    {"gles20_glGetAttribLocation",
     "gles20_glGetAttribLocation(target_process_id=[%d] target_thread_id=[%ld] target_program=[%d] "
     "target_name_ptr=[%16ld]"},
    {"gles20_glGetBufferParameteriv",
     "gles20_glGetBufferParameteriv(target_process_id=[%d] target_thread_id=[%ld] target=[%d] pname=[%d] "
     "target_params_ptr=[%16ld])"},
    {"gles20_glGetProgramInfoLog",
     "gles20_glGetProgramInfoLog(target_process_id=[%d] target_thread_id=[%ld] target_program=[%d] "
     "bufsize=[%d] target_length_ptr=[%16ld] target_infolog_ptr=[%16ld])"},
    {"gles20_glGetProgramiv",
     "gles20_glGetProgramiv(target_process_id=[%d] target_thread_id=[%ld] target_program=[%d] pname=[%d] "
     "target_params_ptr=[%16ld])"},
    {"gles20_glGetQueryObjectuivEXT",
     "gles20_glGetQueryObjectuivEXT(target_process_id=[%d] target_thread_id=[%ld] id=[%d] panme=[%d] params=[%ld])"},
    {"gles20_glGetQueryivEXT",
     "gles20_glGetQueryivEXT(target_process_id=[%d] target_thread_id=[%ld] target=[%d] panme=[%d] params=[%ld])"},
    {"gles20_glGetShaderInfoLog",
     "gles20_glGetShaderInfoLog(target_process_id=[%d] target_thread_id=[%ld] target_shader=[%d] "
     "bufsize=[%d] target_length_ptr=[%16ld] target_infolog_ptr=[%16ld])"},
    {"gles20_glGetShaderPrecisionFormat",
     "gles20_glGetShaderPrecisionFormat(target_process_id=[%d] target_thread_id=[%ld] shadertype=[%d] "
     "precisiontype=[%d] target_range_ptr=[%16ld] target_precision_ptr=[%16ld])"},
    {"gles20_glGetShaderSource",
     "gles20_glGetShaderSource(target_process_id=[%d] target_thread_id=[%ld] target_shader=[%d] "
     "bufsize=[%d] target_length_ptr=[%16ld] target_source_ptr=[%16ld])"},
    {"gles20_glGetShaderiv",
     "gles20_glGetShaderiv(target_process_id=[%d] target_thread_id=[%ld] target_shader=[%d] pname=[%d] "
     "target_params_ptr=[%16ld])"},
    {"gles20_glGetUniformLocation",
     "gles20_glGetUniformLocation(target_process_id=[%d] target_thread_id=[%ld] target_program=[%d] "
     "target_name_ptr=[%16ld])"},
    {"gles20_glGetUniformfv",
     "gles20_glGetUniformfv(target_process_id=[%d] target_thread_id=[%ld] target_program=[%d] "
     "target_location=[%d] target_params=[%16ld])"},
    {"gles20_glGetUniformiv",
     "gles20_glGetUniformiv(target_process_id=[%d] target_thread_id=[%ld] target_program=[%d] "
     "target_location=[%d] target_params=[%16ld])"},
    {"gles20_glGetVertexAttribPointerv",
     "gles20_glGetVertexAttribPointerv(target_process_id=[%d] target_thread_id=[%ld] target_index=[%d] "
     "pname=[%d] target_pointer=[%16ld])"},
    {"gles20_glGetVertexAttribfv",
     "gles20_glGetVertexAttribfv(target_process_id=[%d] target_thread_id=[%ld] target_index=[%d] "
     "pname=[%d] target_params=[%16ld])"},
    {"gles20_glIsBuffer",
     "gles20_glIsBuffer(target_process_id=[%d] target_thread_id=[%ld] target_buffer=[%d])"},
    {"gles20_glIsProgram",
     "gles20_glIsProgram(target_process_id=[%d] target_thread_id=[%ld] target_program=[%d])"},
    {"gles20_glIsQueryEXT",
     "gles20_glIsQueryEXT(target_process_id=[%d] target_thread_id=[%ld] id=[%d])"},
    {"gles20_glIsShader",
     "gles20_glIsShader(target_process_id=[%d] target_thread_id=[%ld] target_shader=[%d])"},
    {"gles20_glReleaseShaderCompiler",
     "gles20_glReleaseShaderCompiler(target_process_id=[%d] target_thread_id=[%ld])"},
    {"gles20_glShaderBinary",
     "gles20_glShaderBinary(target_process_id=[%d] target_thread_id=[%ld] n=[%d] target_shaders=[%16ld] "
     "binaryformat=[%d] target_binary=[%16ld] length=[%d])"},
    {"gles20_glUniform1f",
     "gles20_glUniform1f(target_process_id=[%d] target_thread_id=[%ld] location=[%d] x=[%f])"},
    {"gles20_glUniform1fv",
     "gles20_glUniform1fv(target_process_id=[%d] target_thread_id=[%ld] target_location=[%d] count=[%d] v=[%16ld])"},
    {"gles20_glUniform1i",
     "gles20_glUniform1i(target_process_id=[%d] target_thread_id=[%ld] location=[%d] x=[%d])"},
    {"gles20_glUniform1iv",
     "gles20_glUniform1iv(target_process_id=[%d] target_thread_id=[%ld] target_location=[%d] count=[%d] v=[%16ld])"},
    {"gles20_glUniform2f",
     "gles20_glUniform2f(target_process_id=[%d] target_thread_id=[%ld] location=[%d] x=[%f] y=[%f])"},
    {"gles20_glUniform2fv",
     "gles20_glUniform2fv(target_process_id=[%d] target_thread_id=[%ld] location=[%d] count=[%d] v=[%16ld])"},
    {"gles20_glUniform2i",
     "gles20_glUniform2i(target_process_id=[%d] target_thread_id=[%ld] location=[%d] x=[%d] y=[%d])"},
    {"gles20_glUniform2iv",
     "gles20_glUniform2iv(target_process_id=[%d] target_thread_id=[%ld] target_location=[%d] count=[%d] v=[%16ld])"},
    {"gles20_glUniform3f",
     "gles20_glUniform3f(target_process_id=[%d] target_thread_id=[%ld] location=[%d] x=[%f] y=[%f] z=[%f])"},
    {"gles20_glUniform3fv",
     "gles20_glUniform3fv(target_process_id=[%d] target_thread_id=[%ld] location=[%d] count=[%d] v=[%16ld])"},
    {"gles20_glUniform3i",
     "gles20_glUniform3i(target_process_id=[%d] target_thread_id=[%ld] location=[%d] x=[%d] y=[%d] z=[%d])"},
    {"gles20_glUniform3iv",
     "gles20_glUniform3iv(target_process_id=[%d] target_thread_id=[%ld] target_location=[%d] count=[%d] v=[%16ld])"},
    {"gles20_glUniform4f",
     "gles20_glUniform4f(target_process_id=[%d] target_thread_id=[%ld] location=[%d] x=[%f] y=[%f] z=[%f] w=[%f])"},
    {"gles20_glUniform4fv",
     "gles20_glUniform4fv(target_process_id=[%d] target_thread_id=[%ld] location=[%d] count=[%d] v=[%16ld])"},
    {"gles20_glUniform4i",
     "gles20_glUniform4i(target_process_id=[%d] target_thread_id=[%ld] target_location=[%d] x=[%d] y=[%d] z=[%d])"},
    {"gles20_glUniform4iv",
     "gles20_glUniform4iv(target_process_id=[%d] target_thread_id=[%ld] target_location=[%d] count=[%d] v=[%16ld])"},
    {"gles20_glUniformMatrix2fv",
     "gles20_glUniformMatrix2fv(target_process_id=[%d] target_thread_id=[%ld] location=[%d] count=[%d] "
     "transpose=[%d] value=[%16ld]"},
    {"gles20_glUniformMatrix3fv",
     "gles20_glUniformMatrix3fv(target_process_id=[%d] target_thread_id=[%ld] location=[%d] count=[%d] "
     "transpose=[%d] value=[%16ld]"},
    {"gles20_glUniformMatrix4fv",
     "gles20_glUniformMatrix4fv(target_process_id=[%d] target_thread_id=[%ld] location=[%d] count=[%d] "
     "transpose=[%d] value=[%16ld]"},
    {"gles20_glValidateProgram",
     "gles20_glValidateProgram(target_process_id=[%d] target_thread_id=[%ld] program=[%d])"},
    {"gles20_glVertexAttrib1f",
     "gles20_glVertexAttrib1f(target_process_id=[%d] target_thread_id=[%ld] indx=[%d] x=[%f])"},
    {"gles20_glVertexAttrib1fv",
     "gles20_glVertexAttrib1fv(target_process_id=[%d] target_thread_id=[%ld] indx=[%d] values=[%16ld])"},
    {"gles20_glVertexAttrib2f",
     "gles20_glVertexAttrib2f(target_process_id=[%d] target_thread_id=[%ld] indx=[%d] x=[%f] y=[%f])"},
    {"gles20_glVertexAttrib2fv",
     "gles20_glVertexAttrib2fv(target_process_id=[%d] target_thread_id=[%ld] indx=[%d] values=[%16ld])"},
    {"gles20_glVertexAttrib3f",
     "gles20_glVertexAttrib3f(target_process_id=[%d] target_thread_id=[%ld] indx=[%d] x=[%f] y=[%f] z=[%f])"},
    {"gles20_glVertexAttrib3fv",
     "gles20_glVertexAttrib3fv(target_process_id=[%d] target_thread_id=[%ld] indx=[%d] values=[%16ld])"},
    {"gles20_glVertexAttrib4f",
     "gles20_glVertexAttrib4f(target_process_id=[%d] target_thread_id=[%ld] indx=[%d] x=[%f] y=[%f] z=[%f] w=[%f])"},
    {"gles20_glVertexAttrib4fv",
     "gles20_glVertexAttrib4fv(target_process_id=[%d] target_thread_id=[%ld] indx=[%d] values=[%16ld])"},
};

} // namespace

void registerDebugLines() {
    for (const DebugLine& d : kDebugLines)
        setGlDebugLine(d.handler, d.format);
}

} // namespace recon::gles2
