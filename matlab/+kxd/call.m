function out = call(varargin)
%KXD.CALL  The package's one way into its MEX gateway (kxd_mex); not for
%   direct use. Errors keep their identifier and lose the gateway's name.
  try
    out = kxd_mex(varargin{:});
  catch e
    message = regexprep(e.message, '^kxd_mex: ', '');
    if strncmp(e.identifier, 'kxd:', 4)
      error(e.identifier, '%s', message);
    end
    if exist('kxd_mex') == 0 %#ok<EXIST>
      error('kxd:usage', 'kxd: the MEX file kxd_mex is not on the path (see the README: building for MATLAB and Octave)');
    end
    rethrow(e);
  end
end
