#pragma once
// The OpenGL entry points the GL backend calls, one table resolved by name
// at start-up. Tests fill a table of their own to observe the calls.

#include <GL/glcorearb.h>

// Not part of the core header: the frame terminator of the GREMEDY extension.
typedef void(APIENTRYP PFNGLFRAMETERMINATORGREMEDYPROC)(void);

// X(name, PFN type stem): required in every run, needed only with debug
// output, and optional (used only when their extension is listed).
#define QRI_GL_REQUIRED(X) \
    X(glGetIntegerv, GLGETINTEGERV) \
    X(glGetString, GLGETSTRING) \
    X(glGetStringi, GLGETSTRINGI) \
    X(glPixelStorei, GLPIXELSTOREI) \
    X(glHint, GLHINT) \
    X(glViewportIndexedf, GLVIEWPORTINDEXEDF) \
    X(glViewportArrayv, GLVIEWPORTARRAYV) \
    X(glScissor, GLSCISSOR) \
    X(glEnable, GLENABLE) \
    X(glEnablei, GLENABLEI) \
    X(glDisable, GLDISABLE) \
    X(glDisablei, GLDISABLEI) \
    X(glClipControl, GLCLIPCONTROL) \
    X(glColorMaski, GLCOLORMASKI) \
    X(glBlendFuncSeparatei, GLBLENDFUNCSEPARATEI) \
    X(glBlendEquationSeparatei, GLBLENDEQUATIONSEPARATEI) \
    X(glDepthMask, GLDEPTHMASK) \
    X(glDepthFunc, GLDEPTHFUNC) \
    X(glDepthRangef, GLDEPTHRANGEF) \
    X(glFrontFace, GLFRONTFACE) \
    X(glCullFace, GLCULLFACE) \
    X(glStencilMaskSeparate, GLSTENCILMASKSEPARATE) \
    X(glStencilOpSeparate, GLSTENCILOPSEPARATE) \
    X(glStencilFuncSeparate, GLSTENCILFUNCSEPARATE) \
    X(glCreateTextures, GLCREATETEXTURES) \
    X(glDeleteTextures, GLDELETETEXTURES) \
    X(glGenTextures, GLGENTEXTURES) \
    X(glTextureView, GLTEXTUREVIEW) \
    X(glTextureStorage1D, GLTEXTURESTORAGE1D) \
    X(glTextureStorage2D, GLTEXTURESTORAGE2D) \
    X(glTextureStorage3D, GLTEXTURESTORAGE3D) \
    X(glTextureSubImage1D, GLTEXTURESUBIMAGE1D) \
    X(glTextureSubImage2D, GLTEXTURESUBIMAGE2D) \
    X(glTextureSubImage3D, GLTEXTURESUBIMAGE3D) \
    X(glTextureParameteri, GLTEXTUREPARAMETERI) \
    X(glBindTextures, GLBINDTEXTURES) \
    X(glBindTextureUnit, GLBINDTEXTUREUNIT) \
    X(glBindImageTexture, GLBINDIMAGETEXTURE) \
    X(glClearTexImage, GLCLEARTEXIMAGE) \
    X(glClearTexSubImage, GLCLEARTEXSUBIMAGE) \
    X(glGetTextureImage, GLGETTEXTUREIMAGE) \
    X(glGetTextureSubImage, GLGETTEXTURESUBIMAGE) \
    X(glGenerateTextureMipmap, GLGENERATETEXTUREMIPMAP) \
    X(glCopyImageSubData, GLCOPYIMAGESUBDATA) \
    X(glCreateBuffers, GLCREATEBUFFERS) \
    X(glDeleteBuffers, GLDELETEBUFFERS) \
    X(glNamedBufferStorage, GLNAMEDBUFFERSTORAGE) \
    X(glNamedBufferSubData, GLNAMEDBUFFERSUBDATA) \
    X(glBindBuffer, GLBINDBUFFER) \
    X(glBindBufferRange, GLBINDBUFFERRANGE) \
    X(glClearNamedBufferData, GLCLEARNAMEDBUFFERDATA) \
    X(glClearNamedBufferSubData, GLCLEARNAMEDBUFFERSUBDATA) \
    X(glGetNamedBufferSubData, GLGETNAMEDBUFFERSUBDATA) \
    X(glMapNamedBuffer, GLMAPNAMEDBUFFER) \
    X(glMapNamedBufferRange, GLMAPNAMEDBUFFERRANGE) \
    X(glUnmapNamedBuffer, GLUNMAPNAMEDBUFFER) \
    X(glCopyNamedBufferSubData, GLCOPYNAMEDBUFFERSUBDATA) \
    X(glCreateFramebuffers, GLCREATEFRAMEBUFFERS) \
    X(glDeleteFramebuffers, GLDELETEFRAMEBUFFERS) \
    X(glNamedFramebufferTexture, GLNAMEDFRAMEBUFFERTEXTURE) \
    X(glNamedFramebufferTextureLayer, GLNAMEDFRAMEBUFFERTEXTURELAYER) \
    X(glNamedFramebufferDrawBuffer, GLNAMEDFRAMEBUFFERDRAWBUFFER) \
    X(glNamedFramebufferDrawBuffers, GLNAMEDFRAMEBUFFERDRAWBUFFERS) \
    X(glNamedFramebufferReadBuffer, GLNAMEDFRAMEBUFFERREADBUFFER) \
    X(glClearNamedFramebufferfv, GLCLEARNAMEDFRAMEBUFFERFV) \
    X(glClearNamedFramebufferiv, GLCLEARNAMEDFRAMEBUFFERIV) \
    X(glClearNamedFramebufferfi, GLCLEARNAMEDFRAMEBUFFERFI) \
    X(glBindFramebuffer, GLBINDFRAMEBUFFER) \
    X(glReadPixels, GLREADPIXELS) \
    X(glBlitNamedFramebuffer, GLBLITNAMEDFRAMEBUFFER) \
    X(glGetProgramiv, GLGETPROGRAMIV) \
    X(glGetProgramInfoLog, GLGETPROGRAMINFOLOG) \
    X(glCreateProgram, GLCREATEPROGRAM) \
    X(glDeleteProgram, GLDELETEPROGRAM) \
    X(glLinkProgram, GLLINKPROGRAM) \
    X(glAttachShader, GLATTACHSHADER) \
    X(glDetachShader, GLDETACHSHADER) \
    X(glUseProgram, GLUSEPROGRAM) \
    X(glGetShaderiv, GLGETSHADERIV) \
    X(glGetShaderInfoLog, GLGETSHADERINFOLOG) \
    X(glCreateShader, GLCREATESHADER) \
    X(glDeleteShader, GLDELETESHADER) \
    X(glShaderSource, GLSHADERSOURCE) \
    X(glCompileShader, GLCOMPILESHADER) \
    X(glProgramParameteri, GLPROGRAMPARAMETERI) \
    X(glGetProgramBinary, GLGETPROGRAMBINARY) \
    X(glProgramBinary, GLPROGRAMBINARY) \
    X(glGetUniformLocation, GLGETUNIFORMLOCATION) \
    X(glProgramUniform1fv, GLPROGRAMUNIFORM1FV) \
    X(glProgramUniform2fv, GLPROGRAMUNIFORM2FV) \
    X(glProgramUniform3fv, GLPROGRAMUNIFORM3FV) \
    X(glProgramUniform4fv, GLPROGRAMUNIFORM4FV) \
    X(glProgramUniform1iv, GLPROGRAMUNIFORM1IV) \
    X(glProgramUniform2iv, GLPROGRAMUNIFORM2IV) \
    X(glProgramUniform3iv, GLPROGRAMUNIFORM3IV) \
    X(glProgramUniform4iv, GLPROGRAMUNIFORM4IV) \
    X(glProgramUniform1uiv, GLPROGRAMUNIFORM1UIV) \
    X(glProgramUniform2uiv, GLPROGRAMUNIFORM2UIV) \
    X(glProgramUniform3uiv, GLPROGRAMUNIFORM3UIV) \
    X(glProgramUniform4uiv, GLPROGRAMUNIFORM4UIV) \
    X(glProgramUniformMatrix2fv, GLPROGRAMUNIFORMMATRIX2FV) \
    X(glProgramUniformMatrix3fv, GLPROGRAMUNIFORMMATRIX3FV) \
    X(glProgramUniformMatrix4fv, GLPROGRAMUNIFORMMATRIX4FV) \
    X(glProgramUniformMatrix2x3fv, GLPROGRAMUNIFORMMATRIX2X3FV) \
    X(glProgramUniformMatrix3x2fv, GLPROGRAMUNIFORMMATRIX3X2FV) \
    X(glProgramUniformMatrix2x4fv, GLPROGRAMUNIFORMMATRIX2X4FV) \
    X(glProgramUniformMatrix4x2fv, GLPROGRAMUNIFORMMATRIX4X2FV) \
    X(glProgramUniformMatrix3x4fv, GLPROGRAMUNIFORMMATRIX3X4FV) \
    X(glProgramUniformMatrix4x3fv, GLPROGRAMUNIFORMMATRIX4X3FV) \
    X(glCreateVertexArrays, GLCREATEVERTEXARRAYS) \
    X(glDeleteVertexArrays, GLDELETEVERTEXARRAYS) \
    X(glVertexArrayVertexBuffer, GLVERTEXARRAYVERTEXBUFFER) \
    X(glVertexArrayElementBuffer, GLVERTEXARRAYELEMENTBUFFER) \
    X(glEnableVertexArrayAttrib, GLENABLEVERTEXARRAYATTRIB) \
    X(glVertexArrayAttribFormat, GLVERTEXARRAYATTRIBFORMAT) \
    X(glVertexArrayAttribBinding, GLVERTEXARRAYATTRIBBINDING) \
    X(glVertexArrayBindingDivisor, GLVERTEXARRAYBINDINGDIVISOR) \
    X(glBindVertexArray, GLBINDVERTEXARRAY) \
    X(glDispatchCompute, GLDISPATCHCOMPUTE) \
    X(glDispatchComputeIndirect, GLDISPATCHCOMPUTEINDIRECT) \
    X(glDrawArrays, GLDRAWARRAYS) \
    X(glDrawElements, GLDRAWELEMENTS) \
    X(glDrawElementsBaseVertex, GLDRAWELEMENTSBASEVERTEX) \
    X(glDrawArraysInstanced, GLDRAWARRAYSINSTANCED) \
    X(glDrawElementsInstanced, GLDRAWELEMENTSINSTANCED) \
    X(glDrawElementsInstancedBaseVertex, GLDRAWELEMENTSINSTANCEDBASEVERTEX) \
    X(glDrawArraysInstancedBaseInstance, GLDRAWARRAYSINSTANCEDBASEINSTANCE) \
    X(glDrawElementsInstancedBaseInstance, GLDRAWELEMENTSINSTANCEDBASEINSTANCE) \
    X(glDrawElementsInstancedBaseVertexBaseInstance, GLDRAWELEMENTSINSTANCEDBASEVERTEXBASEINSTANCE) \
    X(glDrawArraysIndirect, GLDRAWARRAYSINDIRECT) \
    X(glDrawElementsIndirect, GLDRAWELEMENTSINDIRECT) \
    X(glCreateQueries, GLCREATEQUERIES) \
    X(glDeleteQueries, GLDELETEQUERIES) \
    X(glGetQueryObjectuiv, GLGETQUERYOBJECTUIV) \
    X(glGetQueryObjectui64v, GLGETQUERYOBJECTUI64V) \
    X(glQueryCounter, GLQUERYCOUNTER) \
    X(glMemoryBarrier, GLMEMORYBARRIER) \
    X(glCreateSamplers, GLCREATESAMPLERS) \
    X(glDeleteSamplers, GLDELETESAMPLERS) \
    X(glSamplerParameteri, GLSAMPLERPARAMETERI) \
    X(glSamplerParameterf, GLSAMPLERPARAMETERF) \
    X(glSamplerParameterfv, GLSAMPLERPARAMETERFV) \
    X(glBindSampler, GLBINDSAMPLER) \
    X(glBindSamplers, GLBINDSAMPLERS) \
    X(glFenceSync, GLFENCESYNC) \
    X(glDeleteSync, GLDELETESYNC) \
    X(glClientWaitSync, GLCLIENTWAITSYNC) \
    X(glWaitSync, GLWAITSYNC)

#define QRI_GL_DEBUG(X) \
    X(glDebugMessageCallback, GLDEBUGMESSAGECALLBACK) \
    X(glDebugMessageControl, GLDEBUGMESSAGECONTROL) \
    X(glPushDebugGroup, GLPUSHDEBUGGROUP) \
    X(glPopDebugGroup, GLPOPDEBUGGROUP) \
    X(glObjectLabel, GLOBJECTLABEL)

#define QRI_GL_OPTIONAL(X) \
    X(glMaxShaderCompilerThreadsARB, GLMAXSHADERCOMPILERTHREADSARB) \
    X(glFrameTerminatorGREMEDY, GLFRAMETERMINATORGREMEDY)

namespace qri {

struct GL_Functions {
#define QRI_GL_MEMBER(name, stem) PFN##stem##PROC name = nullptr;
    QRI_GL_REQUIRED(QRI_GL_MEMBER)
    QRI_GL_DEBUG(QRI_GL_MEMBER)
    QRI_GL_OPTIONAL(QRI_GL_MEMBER)
#undef QRI_GL_MEMBER
};

using GL_Proc_Loader = void* (*)(const char* name);

// Resolves the required entry points (and the debug ones when `debug`);
// false at the first that resolves to null.
bool gl_functions_load(GL_Functions& gl, GL_Proc_Loader load, bool debug);

}  // namespace qri
